/*
 * Completes a Send once, whichever thread gets there first. The claim is taken under the job's
 * mutex. Then the label is made and flushed to disk, and the journal entry leaves Storing together
 * with its print job. Only after that does the print start. CompletedMark releases anyone in
 * wait_completed on every way out of complete or abandon.
 */
#include "station/send/completion.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

namespace tarnvik::station::send {

Weighing SendJob::facts() const {
    std::lock_guard lock(mutex_);
    return facts_;
}

bool SendJob::facts_fixed() const {
    std::lock_guard lock(mutex_);
    return facts_fixed_;
}

// Refuses only when a claim came before the facts were fixed; facts already fixed may be set
// again, claimed or not.
bool SendJob::fix_facts(const Weighing& facts) {
    std::lock_guard lock(mutex_);
    if (claimed_ && !facts_fixed_) return false;
    facts_ = facts;
    facts_fixed_ = true;
    return true;
}

bool SendJob::claimed() const {
    std::lock_guard lock(mutex_);
    return claimed_;
}

// Returns at once for a Send nobody has claimed; otherwise it waits for CompletedMark's notify.
void SendJob::wait_completed() const {
    std::unique_lock lock(mutex_);
    completed_changed_.wait(lock, [this] { return !claimed_ || completed_; });
}

namespace {

// Marks the claimed Send's end written (or given up) however the completion leaves.
class CompletedMark {
public:
    CompletedMark(std::mutex& mutex, std::condition_variable& changed, bool& completed)
        : mutex_(mutex), changed_(changed), completed_(completed) {}
    ~CompletedMark() {
        {
            std::lock_guard lock(mutex_);
            completed_ = true;
        }
        changed_.notify_all();
    }
    CompletedMark(const CompletedMark&) = delete;
    CompletedMark& operator=(const CompletedMark&) = delete;

private:
    std::mutex& mutex_;
    std::condition_variable& changed_;
    bool& completed_;
};

SendReport journal_error_report(const std::string& batch, const std::string& token, const std::string& error,
                                bool may_have_stored) {
    SendReport report;
    report.outcome = SendOutcome::JournalError;
    report.batch = batch;
    report.token = token;
    report.journal_error = error;
    report.may_have_stored = may_have_stored;
    return report;
}

}  // namespace

// fsync works on a read-only descriptor. The file is closed before either throw, and O_CLOEXEC
// keeps the descriptor out of child processes.
void flush_to_disk(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) throw JournalError("The label " + path + " cannot be flushed to disk");
    const bool flushed = ::fsync(file) == 0;
    ::close(file);
    if (!flushed) throw JournalError("The label " + path + " cannot be flushed to disk");
}

std::optional<SendReport> Completion::complete(SendJob& job, Journal& journal, Ending ending,
                                               SendReport report) const {
    Weighing facts;
    {
        std::lock_guard lock(job.mutex_);
        if (job.claimed_) return std::nullopt;
        job.claimed_ = true;
        facts = job.facts_;
        // Decided while still under the lock, so fix_facts cannot slip in between the claim and
        // this check.
        if (ending == Ending::AtStation && !job.facts_fixed_) {
            // Neither the server nor the station's copy of the register knows the batch yet.
            ending = Ending::Failed;
            report.outcome = SendOutcome::BatchNotKnownHere;
        }
    }
    // Built after the claim, so completed_ is set on every return below, including the journal
    // error path and exceptions thrown by the label maker.
    const CompletedMark mark(job.mutex_, job.completed_changed_, job.completed_);
    report.token = job.token;
    report.batch = facts.batch;
    report.clear_weight = facts.details.source == "scale";
    if (ending == Ending::Stored) report.outcome = SendOutcome::Stored;
    if (ending == Ending::AtStation) report.outcome = SendOutcome::StoredAtStation;

    const bool labelled = ending == Ending::Stored || ending == Ending::AtStation;
    // Every Send is journalled as storing: a delivery never takes one before its end is written.
    const EntryState from = EntryState::Storing;
    EntryState to = EntryState::Failed;
    switch (ending) {
    case Ending::Stored: to = EntryState::Stored; break;
    case Ending::AtStation: to = EntryState::Waiting; break;
    case Ending::Failed: to = EntryState::Failed; break;
    case Ending::Unconfirmed: to = EntryState::Unconfirmed; break;
    }
    // Told that it failed, the operator may send the same weighing again under its token.
    const bool reported_failed = report.outcome != SendOutcome::BatchNotKnownHere && !labelled;
    std::string print_path;
    long long print_id = 0;
    try {
        if (labelled) print_path = make_label_(facts, job.token, job.options, report);
        // Flushing before finish means a committed print path names data already on disk.
        if (!print_path.empty()) flush_to_disk(print_path);
        // finish returns false when the entry is no longer in Storing. That becomes a
        // JournalError, so no print is started.
        if (!journal.finish(job.token, {from}, to, report.record_id, reported_failed, print_path, &print_id,
                            labelled || job.facts_fixed() ? &facts : nullptr))
            throw JournalError("The station's journal no longer holds the Send " + job.token + " as " +
                               state_name(from));
    } catch (const JournalError& error) {
        std::cerr << error.what() << std::endl;
        // Only a Failed ending whose report has no store failure is reported as certainly not
        // stored.
        return journal_error_report(facts.batch, job.token, error.what(),
                                    ending != Ending::Failed || report.store_failure);
    }
    // print_id is filled by the journal transaction, so a print starts only once its job is
    // recorded.
    if (!print_path.empty()) start_print_(print_path, print_id, job.options);
    return report;
}

std::optional<SendReport> Completion::abandon(SendJob& job, const std::string& journal_error,
                                              bool may_have_stored) const {
    std::string batch;
    {
        std::lock_guard lock(job.mutex_);
        // Same claim as complete, but nothing is written to the journal.
        if (job.claimed_) return std::nullopt;
        job.claimed_ = true;
        batch = job.facts_.batch;
    }
    const CompletedMark mark(job.mutex_, job.completed_changed_, job.completed_);
    return journal_error_report(batch, job.token, journal_error, may_have_stored);
}

std::string Completion::label_and_print(const Weighing& facts, const std::string& token, const SendOptions& options,
                                        Journal& journal) const {
    SendReport report;
    const std::string print_path = make_label_(facts, token, options, report);
    // A label error becomes an exception. The returned path is the report's label path, empty when
    // it has none, and can differ from the path given to the printer.
    if (report.label_error) throw std::runtime_error(*report.label_error);
    if (!print_path.empty()) {
        flush_to_disk(print_path);
        start_print_(print_path, journal.add_print_job(token, print_path), options);
    }
    return report.label_path.value_or(std::string());
}

}  // namespace tarnvik::station::send
