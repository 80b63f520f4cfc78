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
#include <utility>
#include <vector>

namespace tarnvik::station::send {

namespace {

constexpr int ROWS_PER_PASS = 100;
// A register that could not be read is asked for again after this, not at every pass.
constexpr std::chrono::seconds REGISTER_RETRY{30};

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

// A Send whose end the journal did not take.
struct Unsettled {
    std::string token;
    bool may_have_stored = false;
};

}  // namespace

struct SendWorker::Core {
    using Clock = std::chrono::steady_clock;

    std::filesystem::path journal_file;
    db::ConnectionSettings settings;
    std::shared_ptr<const Completion> completion;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<SendJob>> jobs;
    std::vector<Unsettled> unsettled;
    Listener listener;  // cleared at stop: nobody is told anything after
    bool woken = true;
    bool stopping = false;
    bool ended = false;

    // Used by the worker's thread only.
    std::unique_ptr<Journal> journal;
    std::unique_ptr<db::Connection> connection;
    std::string reason;  // why rows wait, as last told
    Clock::time_point next_register = Clock::now();

    void run();
    void tell(const WorkerEvent& event) {
        std::lock_guard lock(mutex);
        if (listener) listener(event);
    }
    bool stop_asked() {
        std::lock_guard lock(mutex);
        return stopping;
    }
    void keep_unsettled(const std::string& token, bool may_have_stored) {
        std::lock_guard lock(mutex);
        unsettled.push_back({token, may_have_stored});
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
        tell(progress_event(reason));
    }

    void settle(std::vector<Unsettled> sends);
    void refresh_register();
    void keep_in_register(const std::string& asked, const std::optional<BatchProduct>& product);
    void look_up_unconfirmed(db::Connection& server);
    void process(SendJob& job);
    void store(SendJob& job);
    bool complete(SendJob& job, Ending ending, const SendReport& report);
    void delivered_after_station(SendJob& job, long long id);
    enum class Pass { NothingWaiting, Delivered, Kept };
    Pass deliver();
    bool deliver_together(const std::vector<JournalEntry>& waiting);
    void deliver_one_by_one(const std::vector<JournalEntry>& waiting);
};

SendWorker::SendWorker(std::filesystem::path journal_file, db::ConnectionSettings settings,
                       std::shared_ptr<const Completion> completion, Listener listener)
    : core_(std::make_shared<Core>()) {
    core_->journal_file = std::move(journal_file);
    core_->settings = std::move(settings);
    core_->completion = std::move(completion);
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

void SendWorker::submit(std::shared_ptr<SendJob> job) {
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

void SendWorker::settle_later(const std::string& token, bool may_have_stored) {
    {
        std::lock_guard lock(core_->mutex);
        core_->unsettled.push_back({token, may_have_stored});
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
    // The copy of the batch register is read before the first Send is taken.
    try {
        journal = std::make_unique<Journal>(journal_file);
        refresh_register();
    } catch (const JournalError& error) {
        std::cerr << error.what() << std::endl;
    }
    {
        WorkerEvent event;
        event.kind = WorkerEvent::Kind::Started;
        tell(event);
    }
    auto pause = FIRST_PAUSE;
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait_until(lock, next_register, [this] { return stopping || woken || !jobs.empty(); });
        if (stopping) break;
        std::shared_ptr<SendJob> job;
        if (!jobs.empty()) {
            job = std::move(jobs.front());
            jobs.pop_front();
        } else {
            woken = false;
        }
        std::vector<Unsettled> to_settle = std::exchange(unsettled, {});
        lock.unlock();
        Pass pass = Pass::NothingWaiting;
        try {
            if (!journal) journal = std::make_unique<Journal>(journal_file);
            settle(std::move(to_settle));
            if (Clock::now() >= next_register) refresh_register();
            if (job) {
                process(*job);
                pass = Pass::Delivered;  // look at what waits right after
            } else {
                pass = deliver();
            }
        } catch (const std::exception& error) {
            // A journal that cannot be opened or written: the Send in hand, if any, is reported,
            // and its entry settled once the journal can be written again.
            std::cerr << error.what() << std::endl;
            pass = Pass::Kept;
            if (job) {
                if (const auto report = completion->abandon(*job, error.what(), false))
                    tell(finished_event(job->token, *report));
                keep_unsettled(job->token, false);
            }
        }
        lock.lock();
        if (!unsettled.empty() && pass == Pass::NothingWaiting) pass = Pass::Kept;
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

void SendWorker::Core::settle(std::vector<Unsettled> sends) {
    for (std::size_t i = 0; i < sends.size(); ++i) {
        const Unsettled& send = sends[i];
        try {
            // Moved meanwhile (completed, delivered): nothing is left to settle.
            if (!journal->move(send.token, {EntryState::Storing},
                               send.may_have_stored ? EntryState::Unconfirmed : EntryState::Failed))
                continue;
        } catch (const JournalError&) {
            std::lock_guard lock(mutex);
            unsettled.insert(unsettled.end(), sends.begin() + static_cast<std::ptrdiff_t>(i), sends.end());
            throw;
        }
    }
}

void SendWorker::Core::refresh_register() {
    try {
        journal->replace_register(batch_register(server()));
        next_register = Clock::now() + REGISTER_EVERY;
    } catch (const db::DbError& error) {
        forget_server_after(error);
        next_register = Clock::now() + REGISTER_RETRY;
    }
}

void SendWorker::Core::keep_in_register(const std::string& asked, const std::optional<BatchProduct>& product) {
    try {
        // Written only when the register changed: a durable write per Send would cost a flush each.
        const std::optional<BatchProduct> held = journal->registered_batch(product ? product->number : asked);
        if (product && !(held && held->number == product->number && *held == *product))
            journal->keep_batch(*product);
        else if (!product && held)
            journal->forget_batch(held->number);
    } catch (const JournalError& error) {
        // Only the copy for a Send the server may not answer is late; this Send goes on.
        std::cerr << error.what() << std::endl;
    }
}

void SendWorker::Core::look_up_unconfirmed(db::Connection& server) {
    for (Settled& settled : resolve_unconfirmed(server, *journal)) {
        WorkerEvent event;
        event.kind = WorkerEvent::Kind::Settled;
        event.token = settled.entry.token;
        event.entry = std::move(settled.entry);
        event.stored = settled.stored;
        tell(event);
    }
}

bool SendWorker::Core::complete(SendJob& job, Ending ending, const SendReport& report) {
    const auto done = completion->complete(job, *journal, ending, report);
    if (!done) return false;
    if (done->outcome == SendOutcome::JournalError) keep_unsettled(job.token, done->may_have_stored);
    tell(finished_event(job.token, *done));
    return true;
}

void SendWorker::Core::process(SendJob& job) {
    if (!job.at_station) {
        store(job);
        return;
    }
    complete(job, Ending::AtStation, {});
    tell_reason(reason);
}

void SendWorker::Core::store(SendJob& job) {
    SendReport report;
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
        look_up_unconfirmed(connection);
        const std::string batch = job.facts().batch;
        const auto product = batch_product(connection, batch);
        keep_in_register(batch, product);
        if (!product) {
            report.outcome = SendOutcome::BatchNotFound;
            complete(job, Ending::Failed, report);
            return;
        }
        {
            WorkerEvent event;
            event.kind = WorkerEvent::Kind::Description;
            event.token = job.token;
            if (product->description) event.description = *product->description;
            tell(event);
        }
        if (!job.facts_fixed()) {
            // The station did not know the batch at the press: its facts are decided here, once.
            Weighing facts = job.facts();
            if (!apply_product(facts, *product)) {
                report.outcome = SendOutcome::WeightNotAboveTare;
                complete(job, Ending::Failed, report);
                return;
            }
            if (!job.fix_facts(facts)) return;  // the station refused it meanwhile
            journal->set_facts(job.token, facts);
        }
        insert_sent = true;
        const long long id = store_weighing(connection, job.facts(), job.token);
        report.record_id = id;
        if (!complete(job, Ending::Stored, report)) delivered_after_station(job, id);
    } catch (const db::DbError& error) {
        forget_server_after(error);
        const FailureKind kind = failure_kind(error);
        report.database_error = error.what();
        report.missing_table = db::missing_table(error);
        if (job.options.offline && kind != FailureKind::Content) {
            complete(job, Ending::AtStation, report);
            tell_reason(reason_of(error));
            return;
        }
        report.outcome = SendOutcome::DatabaseError;
        report.store_failure = insert_sent;
        // A connection lost after the insert went out may have left the row on the server.
        complete(job, kind == FailureKind::ServerAway && insert_sent ? Ending::Unconfirmed : Ending::Failed, report);
    } catch (const JournalError& error) {
        std::cerr << error.what() << std::endl;
        if (const auto told = completion->abandon(job, error.what(), insert_sent))
            tell(finished_event(job.token, *told));
        keep_unsettled(job.token, insert_sent);
    }
}

void SendWorker::Core::delivered_after_station(SendJob& job, long long id) {
    // The station completed the Send meanwhile: it waits, and is delivered now; or its end could
    // not be journalled, and the row found stored is announced.
    job.wait_completed();
    if (journal->move(job.token, {EntryState::Waiting}, EntryState::Stored, id)) {
        tell(progress_event(reason));
        return;
    }
    if (!journal->move(job.token, {EntryState::Storing}, EntryState::Stored, id)) return;
    WorkerEvent event;
    event.kind = WorkerEvent::Kind::Settled;
    event.token = job.token;
    event.entry = journal->by_token(job.token).value_or(JournalEntry{});
    event.stored = true;
    tell(event);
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
        look_up_unconfirmed(connection);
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
    // Only this thread moves rows that wait; one that has moved anyway is left as it is, and said.
    const auto move = [&](const JournalEntry& entry, EntryState to, std::optional<long long> id,
                          const std::string& refusal) {
        if (!journal->move(entry.token, {EntryState::Waiting}, to, id, refusal))
            std::cerr << "The station's journal: the row " << entry.token << " no longer waits" << std::endl;
    };
    for (const JournalEntry& entry : waiting) {
        if (stop_asked()) break;
        try {
            if (!batch_registered(*connection, entry.batch)) {
                move(entry, EntryState::Refused, std::nullopt,
                     "The batch: '" + entry.batch + "' isn't found please check out and try again.");
                continue;
            }
            move(entry, EntryState::Stored, store_weighing(*connection, weighing_of(entry), entry.token), {});
        } catch (const db::DbError& error) {
            // Only the row's own values refuse it; anything else keeps it, and the rows after it, waiting.
            if (failure_kind(error) != FailureKind::Content) throw;
            move(entry, EntryState::Refused, std::nullopt, error.what());
        }
    }
}

}  // namespace tarnvik::station::send
