#include "station/send/send_worker.h"

#include "common/db/schema.h"
#include "station/send/delivery.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace tarnvik::station::send {

namespace {

constexpr int ROWS_PER_PASS = 100;

WorkerEvent finished_event(const std::string& token, const SendReport& report) {
    WorkerEvent event;
    event.kind = WorkerEvent::Kind::Finished;
    event.token = token;
    event.report = report;
    return event;
}

// What the line under the buttons adds to the count of waiting rows: a server that is away
// says enough by the rows waiting; any other reason keeps them until someone mends it.
std::string reason_of(const db::DbError& error) {
    return failure_kind(error) == FailureKind::ServerAway ? std::string() : error.what();
}

WorkerEvent progress_event(const std::string& reason) {
    WorkerEvent event;
    event.kind = WorkerEvent::Kind::Progress;
    event.reason = reason;
    return event;
}

}  // namespace

struct SendWorker::Core {
    std::filesystem::path journal_file;
    db::ConnectionSettings settings;
    LabelMaker make_label;
    PrintStarter start_print;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SendJob> jobs;
    Listener listener;  // cleared at stop: nobody is told anything after
    bool woken = true;
    bool stopping = false;
    bool ended = false;

    // Used by the worker's thread only.
    std::unique_ptr<Journal> journal;
    std::unique_ptr<db::Connection> connection;
    std::string reason;  // why rows wait, as last told
    std::map<std::string, BatchProduct> products;  // batches the server described, for Sends it cannot check

    void run();
    void tell(const WorkerEvent& event) {
        std::lock_guard lock(mutex);
        if (listener) listener(event);
    }
    bool stop_asked() {
        std::lock_guard lock(mutex);
        return stopping;
    }
    db::Connection& server() {
        if (!connection) connection = std::make_unique<db::Connection>(settings);
        return *connection;
    }
    void forget_server_after(const db::DbError& error) {
        if (failure_kind(error) == FailureKind::ServerAway) connection.reset();
    }
    void tell_reason(const std::string& now) {
        if (now == reason) return;
        reason = now;
        WorkerEvent event;
        event.kind = WorkerEvent::Kind::Progress;
        event.reason = reason;
        tell(event);
    }

    void process(SendJob& job);
    void store(SendJob& job);
    void complete_at_station(SendJob& job, SendReport report, const std::string& reason_text);
    void fail(SendJob& job, SendReport report, EntryState to);
    enum class Pass { NothingWaiting, Delivered, Kept };
    Pass deliver();
    bool deliver_together(const std::vector<JournalEntry>& waiting);
    void deliver_one_by_one(const std::vector<JournalEntry>& waiting);
};

SendWorker::SendWorker(std::filesystem::path journal_file, db::ConnectionSettings settings, LabelMaker make_label,
                       PrintStarter start_print, Listener listener)
    : core_(std::make_shared<Core>()) {
    core_->journal_file = std::move(journal_file);
    core_->settings = std::move(settings);
    core_->make_label = std::move(make_label);
    core_->start_print = std::move(start_print);
    core_->listener = std::move(listener);
    std::thread([core = core_] { core->run(); }).detach();
}

SendWorker::~SendWorker() {
    std::unique_lock lock(core_->mutex);
    core_->stopping = true;
    core_->listener = nullptr;
    core_->changed.notify_all();
    // A thread blocked on the server keeps the core alive until it returns, then ends.
    core_->changed.wait_for(lock, STOP_WITHIN, [this] { return core_->ended; });
}

void SendWorker::submit(SendJob job) {
    {
        std::lock_guard lock(core_->mutex);
        core_->jobs.push_back(std::move(job));
    }
    core_->changed.notify_all();
}

void SendWorker::wake() {
    {
        std::lock_guard lock(core_->mutex);
        core_->woken = true;
    }
    core_->changed.notify_all();
}

void SendWorker::Core::run() {
    // The tables the station writes are made at its start when its account may, before any Send.
    try {
        db::ensure_schema(server(), db::SchemaOwner::Station);
    } catch (const db::DbError& error) {
        forget_server_after(error);
    }
    {
        WorkerEvent event;
        event.kind = WorkerEvent::Kind::Started;
        tell(event);
    }
    auto pause = FIRST_PAUSE;
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || woken || !jobs.empty(); });
        if (stopping) break;
        std::optional<SendJob> job;
        if (!jobs.empty()) {
            job = std::move(jobs.front());
            jobs.pop_front();
        } else {
            woken = false;
        }
        lock.unlock();
        Pass pass = Pass::NothingWaiting;
        try {
            if (!journal) journal = std::make_unique<Journal>(journal_file);
            if (job) {
                process(*job);
                pass = Pass::Delivered;  // look at what waits right after
            } else {
                pass = deliver();
            }
        } catch (const std::exception& error) {
            // A journal that cannot be written: the Send in hand, if any, is reported failed.
            std::cerr << error.what() << std::endl;
            pass = Pass::Kept;
            if (job && !job->claimed->exchange(true)) {
                SendReport report;
                report.outcome = SendOutcome::JournalError;
                report.batch = job->weighing.batch;
                report.journal_error = error.what();
                tell(finished_event(job->token, report));
            }
        }
        lock.lock();
        if (pass == Pass::NothingWaiting) {
            pause = FIRST_PAUSE;
        } else if (pass == Pass::Delivered) {
            pause = FIRST_PAUSE;
            woken = true;
        } else {
            // Asked again after a pause that grows while the server stays away, or at once for a Send.
            changed.wait_for(lock, pause, [this] { return stopping || woken || !jobs.empty(); });
            woken = true;
            pause = std::min(pause * 2, LONGEST_PAUSE);
        }
    }
    ended = true;
    changed.notify_all();
}

void SendWorker::Core::process(SendJob& job) {
    if (!job.at_station) {
        store(job);
        return;
    }
    SendReport report;
    report.batch = job.weighing.batch;
    report.token = job.token;
    complete_at_station(job, report, reason);
}

void SendWorker::Core::store(SendJob& job) {
    SendReport report;
    report.batch = job.weighing.batch;
    report.token = job.token;
    report.clear_weight = job.weighing.details.source == "scale";
    bool insert_sent = false;
    try {
        db::Connection& connection = server();
        // Rows weighed before this one go first.
        if (journal->count(EntryState::Waiting) > 0) {
            try {
                deliver();
            } catch (const db::DbError&) {
            }
        }
        resolve_unconfirmed(connection, *journal);
        const auto product = batch_product(connection, job.weighing.batch);
        if (!product) {
            report.outcome = SendOutcome::BatchNotFound;
            fail(job, report, EntryState::Failed);
            return;
        }
        products[job.weighing.batch] = *product;
        {
            WorkerEvent event;
            event.kind = WorkerEvent::Kind::Description;
            event.token = job.token;
            event.batch = job.weighing.batch;
            event.product = product;
            if (product->description) event.description = *product->description;
            tell(event);
        }
        if (!apply_product(job.weighing, *product)) {
            report.outcome = SendOutcome::WeightNotAboveTare;
            fail(job, report, EntryState::Failed);
            return;
        }
        insert_sent = true;
        const long long id = store_weighing(connection, job.weighing, job.token);
        report.record_id = id;
        if (job.claimed->exchange(true)) {
            // The station completed it meanwhile: it was waiting, and is delivered now.
            journal->finish(job.token, {EntryState::Storing, EntryState::Waiting}, EntryState::Stored, id, false, {});
            tell(progress_event(reason));
            return;
        }
        report.outcome = SendOutcome::Stored;
        const std::string print_path = make_label(job.weighing, job.token, job.options, report);
        long long print_id = 0;
        try {
            journal->finish(job.token, {EntryState::Storing}, EntryState::Stored, id, false, print_path, &print_id,
                            &job.weighing);
        } catch (const JournalError& error) {
            // The row is on the server and its label made: the pack gets it all the same.
            std::cerr << error.what() << std::endl;
        }
        if (!print_path.empty()) start_print(print_path, print_id, job.options);
        tell(finished_event(job.token, report));
    } catch (const db::DbError& error) {
        forget_server_after(error);
        const FailureKind kind = failure_kind(error);
        report.database_error = error.what();
        report.missing_table = db::missing_table(error);
        if (job.options.offline && kind != FailureKind::Content) {
            complete_at_station(job, report, reason_of(error));
            return;
        }
        report.outcome = SendOutcome::DatabaseError;
        report.store_failure = insert_sent;
        // A connection lost after the insert went out may have left the row on the server.
        fail(job, report,
             kind == FailureKind::ServerAway && insert_sent ? EntryState::Unconfirmed : EntryState::Failed);
    }
}

void SendWorker::Core::complete_at_station(SendJob& job, SendReport report, const std::string& reason_text) {
    if (job.claimed->exchange(true)) return;
    report.clear_weight = job.weighing.details.source == "scale";
    // A batch described before is weighed as it was then; one never seen keeps the weight as given.
    if (const auto product = products.find(job.weighing.batch); product != products.end())
        if (!apply_product(job.weighing, product->second)) {
            report.outcome = SendOutcome::WeightNotAboveTare;
            journal->finish(job.token, {EntryState::Storing, EntryState::Waiting}, EntryState::Failed, std::nullopt,
                            true, {});
            tell(finished_event(job.token, report));
            return;
        }
    report.outcome = SendOutcome::StoredAtStation;
    const std::string print_path = make_label(job.weighing, job.token, job.options, report);
    long long print_id = 0;
    const EntryState from = job.at_station ? EntryState::Waiting : EntryState::Storing;
    if (!journal->finish(job.token, {from}, EntryState::Waiting, std::nullopt, false, print_path, &print_id,
                         &job.weighing) &&
        from == EntryState::Storing)
        throw JournalError("The station's journal lost the Send " + job.token);
    if (!print_path.empty()) start_print(print_path, print_id, job.options);
    tell(finished_event(job.token, report));
    tell_reason(reason_text);
}

void SendWorker::Core::fail(SendJob& job, SendReport report, EntryState to) {
    if (job.claimed->exchange(true)) return;
    // The operator is told it failed: the same weighing sent again keeps its token.
    journal->finish(job.token, {EntryState::Storing}, to, std::nullopt, true, {});
    tell(finished_event(job.token, report));
}

SendWorker::Core::Pass SendWorker::Core::deliver() {
    const auto waiting = journal->in_state(EntryState::Waiting, ROWS_PER_PASS);
    const bool unconfirmed = journal->count(EntryState::Unconfirmed) > 0;
    if (waiting.empty() && !unconfirmed) {
        tell_reason({});
        return Pass::NothingWaiting;
    }
    try {
        db::Connection& connection = server();
        // An insert that was never confirmed is settled before anything new goes in.
        resolve_unconfirmed(connection, *journal);
        if (!waiting.empty() && !deliver_together(waiting)) deliver_one_by_one(waiting);
    } catch (const db::DbError& error) {
        forget_server_after(error);
        tell_reason(reason_of(error));
        return Pass::Kept;
    }
    tell(progress_event(reason));
    if (waiting.empty()) return journal->count(EntryState::Unconfirmed) > 0 ? Pass::Kept : Pass::NothingWaiting;
    tell_reason({});
    return Pass::Delivered;
}

bool SendWorker::Core::deliver_together(const std::vector<JournalEntry>& waiting) {
    // A backlog goes in one transaction: one commit, one flush on the server and in the journal.
    // Any surprise sends it again row by row, where each row gets its own answer.
    if (waiting.size() < 2) return false;
    std::map<std::string, bool> registered;
    for (const JournalEntry& entry : waiting)
        if (!registered.count(entry.batch)) registered[entry.batch] = batch_registered(*connection, entry.batch);
    if (std::any_of(registered.begin(), registered.end(), [](const auto& batch) { return !batch.second; }))
        return false;
    std::vector<std::pair<std::string, long long>> stored;
    try {
        connection->begin();
        for (const JournalEntry& entry : waiting) {
            if (stop_asked()) break;
            stored.emplace_back(entry.token, insert_or_find(*connection, weighing_of(entry), entry.token));
        }
        connection->commit();
    } catch (const db::DbError& error) {
        try {
            connection->rollback();
        } catch (const db::DbError&) {
            // A connection that is gone has rolled back by itself.
        }
        if (failure_kind(error) != FailureKind::Content) throw;
        return false;
    }
    journal->mark_stored(stored, EntryState::Waiting);
    return true;
}

void SendWorker::Core::deliver_one_by_one(const std::vector<JournalEntry>& waiting) {
    for (const JournalEntry& entry : waiting) {
        if (stop_asked()) break;
        try {
            if (!batch_registered(*connection, entry.batch)) {
                journal->move(entry.token, {EntryState::Waiting}, EntryState::Refused, std::nullopt,
                              "The batch: '" + entry.batch + "' isn't found please check out and try again.");
                continue;
            }
            const long long id = store_weighing(*connection, weighing_of(entry), entry.token);
            journal->move(entry.token, {EntryState::Waiting}, EntryState::Stored, id);
        } catch (const db::DbError& error) {
            // Only the row's own values refuse it; anything else keeps it, and the rows after it, waiting.
            if (failure_kind(error) != FailureKind::Content) throw;
            journal->move(entry.token, {EntryState::Waiting}, EntryState::Refused, std::nullopt, error.what());
        }
    }
}

}  // namespace tarnvik::station::send
