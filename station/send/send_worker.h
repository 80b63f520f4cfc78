#pragma once

#include "common/db/connection.h"
#include "station/send/completion.h"
#include "station/send/journal.h"
#include "station/send/send_report.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnvik::station::send {

// What the worker tells the engine, from its own thread.
struct WorkerEvent {
    enum class Kind {
        Description,  // the batch's description, as soon as the check found it
        Finished,     // the report of a Send the worker completed
        Progress,     // rows were delivered or refused, or the reason they wait changed
        Started,      // the worker has seen to the station's tables and takes Sends
        Settled,      // a Send whose fate was unknown was looked up: stored or not
    };
    Kind kind = Kind::Progress;
    std::string token;
    std::string description;
    SendReport report;
    std::string reason;  // Progress: why rows wait, empty once they go
    JournalEntry entry;  // Settled: the entry as it is now
    bool stored = false;  // Settled: the server holds it
};

// The one thread of a station that talks to the server: the batch check, the insert, the
// look-up by token, the delivery of rows that wait and the station's copy of the batch
// register, in the order of weighing, over a connection of its own. The window never waits
// for it. A server that is away is asked again with a growing pause.
class SendWorker {
public:
    using Listener = std::function<void(const WorkerEvent&)>;

    static constexpr std::chrono::milliseconds FIRST_PAUSE{200};
    static constexpr std::chrono::milliseconds LONGEST_PAUSE{2000};
    static constexpr std::chrono::milliseconds STOP_WITHIN{1500};
    // The copy of the batch register is read again this often while the server answers.
    static constexpr std::chrono::minutes REGISTER_EVERY{5};

    SendWorker(std::filesystem::path journal_file, db::ConnectionSettings settings,
               std::shared_ptr<const Completion> completion, Listener listener);
    // Stops within STOP_WITHIN: what is not done stays in the journal. A thread still
    // waiting on the server then ends by itself once it returns, telling nobody.
    ~SendWorker();
    SendWorker(const SendWorker&) = delete;
    SendWorker& operator=(const SendWorker&) = delete;

    void submit(std::shared_ptr<SendJob> job);
    // A row was added to the journal, or the server may be back: look now.
    void wake();
    // A Send whose end could not be journalled: once the journal can be written, it is looked
    // up by token (when its insert may have landed) or marked failed.
    void settle_later(const std::string& token, bool may_have_stored);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace tarnvik::station::send
