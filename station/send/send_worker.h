#pragma once

#include "common/db/connection.h"
#include "station/send/journal.h"
#include "station/send/send_report.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnvik::station::send {

// One Send as the engine hands it over, journalled already.
struct SendJob {
    std::string token;
    Weighing weighing;
    SendOptions options;      // as they stood when Send was pressed
    bool at_station = false;  // journalled as waiting, behind rows that wait
    // Whoever completes the Send first sets it: the worker, or the engine when the server has
    // not answered within answer_within_ms. The other one makes no label and no report.
    std::shared_ptr<std::atomic<bool>> claimed = std::make_shared<std::atomic<bool>>(false);
};

// What the worker tells the engine, from its own thread.
struct WorkerEvent {
    enum class Kind {
        Description,  // the batch's description, as soon as the check found it
        Finished,     // the report of a Send the worker completed
        Progress,     // rows were delivered or refused, or the reason they wait changed
        Started,      // the worker has seen to the station's tables and takes Sends
    };
    Kind kind = Kind::Progress;
    std::string token;
    std::string description;
    SendReport report;
    std::string reason;  // Progress: why rows wait, empty once they go
    std::string batch;   // Description: the batch described
    std::optional<BatchProduct> product;
};

// Makes the label of a stored weighing (thread-safe): the report gets its path or error,
// and the returned path is what the printer should get (empty when printing is off).
using LabelMaker = std::function<std::string(const Weighing&, const std::string& token, const SendOptions&,
                                             SendReport&)>;
// Hands a journalled label to the print queue (thread-safe).
using PrintStarter = std::function<void(const std::string& path, long long print_id, const SendOptions&)>;

// The one thread of a station that talks to the server: the batch check, the insert, the
// look-up by token and the delivery of rows that wait, in the order of weighing, over a
// connection of its own. The window never waits for it. A server that is away is asked
// again with a growing pause.
class SendWorker {
public:
    using Listener = std::function<void(const WorkerEvent&)>;

    static constexpr std::chrono::milliseconds FIRST_PAUSE{200};
    static constexpr std::chrono::milliseconds LONGEST_PAUSE{2000};

    SendWorker(std::filesystem::path journal_file, db::ConnectionSettings settings, LabelMaker make_label,
               PrintStarter start_print, Listener listener);
    // Stops within `stop_within`: what is not done stays in the journal. A thread still
    // waiting on the server then ends by itself once it returns, telling nobody.
    ~SendWorker();
    SendWorker(const SendWorker&) = delete;
    SendWorker& operator=(const SendWorker&) = delete;

    void submit(SendJob job);
    // A row was added to the journal, or the server may be back: look now.
    void wake();

    static constexpr std::chrono::milliseconds STOP_WITHIN{1500};

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace tarnvik::station::send
