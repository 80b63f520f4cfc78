#pragma once

#include "station/send/journal.h"
#include "station/send/send_report.h"
#include "station/weighing.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tarnvik::station::send {

// One Send, journalled, as the engine and the worker share it. Its facts are decided once:
// at the press from the station's copy of the register, or by the worker's batch check when
// the copy did not know the batch. Whoever completes it first claims it; the other only
// delivers or forgets.
class SendJob {
public:
    SendJob(std::string token, Weighing facts, bool facts_fixed, SendOptions options, bool at_station)
        : token(std::move(token)), options(std::move(options)), at_station(at_station), facts_(std::move(facts)),
          facts_fixed_(facts_fixed) {}

    const std::string token;
    const SendOptions options;  // as they stood when Send was pressed
    const bool at_station;      // behind rows that wait: completed at the station without asking the server

    Weighing facts() const;
    bool facts_fixed() const;
    // The worker's batch check decided the facts; false when the Send was completed meanwhile
    // (the station refused it: nothing may be stored).
    [[nodiscard]] bool fix_facts(const Weighing& facts);
    bool claimed() const;
    // Waits until whoever claimed the Send has written its end (or failed to).
    void wait_completed() const;

private:
    friend class Completion;
    mutable std::mutex mutex_;
    mutable std::condition_variable completed_changed_;
    Weighing facts_;
    bool facts_fixed_;
    bool claimed_ = false;
    bool completed_ = false;
};

// How a Send ends.
enum class Ending {
    Stored,       // the server holds the row (record_id in the report)
    AtStation,    // the server did not answer: the row waits at the station and is delivered later
    Failed,       // certainly not stored
    Unconfirmed,  // the insert may have reached the server: looked up later
};

// Makes the label of a Send's facts (thread-safe): the report gets its path or error, and the
// returned path is what the printer should get (empty when printing is off or it failed).
using LabelMaker = std::function<std::string(const Weighing&, const std::string& token, const SendOptions&,
                                             SendReport&)>;
// Hands a journalled label to the print queue (thread-safe).
using PrintStarter = std::function<void(const std::string& path, long long print_id, const SendOptions&)>;

// The one place a Send is completed, whether the server answered or answer_within_ms ran out:
// it claims the Send (the first caller wins), makes the label from the Send's facts, flushes
// it to disk, writes the entry's end with its facts and its print job in one journal
// transaction, starts the print and gives the report. Thread-safe; each thread brings its own
// journal connection.
class Completion {
public:
    Completion(LabelMaker make_label, PrintStarter start_print)
        : make_label_(std::move(make_label)), start_print_(std::move(start_print)) {}

    // Nothing when the Send was claimed already. A journal that cannot be written gives a
    // JournalError report (no label printed); the Send stays claimed.
    std::optional<SendReport> complete(SendJob& job, Journal& journal, Ending ending, SendReport report) const;
    // Claims the Send for a journal that cannot even be opened: its JournalError report, or
    // nothing when it was claimed already.
    std::optional<SendReport> abandon(SendJob& job, const std::string& journal_error, bool may_have_stored) const;

    // Makes a label of journalled facts and queues its print (a late Send, a reprint of a
    // waiting row): the path, or throws.
    std::string label_and_print(const Weighing& facts, const std::string& token, const SendOptions& options,
                                Journal& journal) const;

private:
    LabelMaker make_label_;
    PrintStarter start_print_;
};

// Writes a file's data to the disk before anything that names it is committed.
void flush_to_disk(const std::string& path);

}  // namespace tarnvik::station::send
