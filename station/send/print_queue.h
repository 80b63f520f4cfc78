#pragma once

#include "common/printing/label_printer.h"

#include <condition_variable>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnvik::station::send {

struct PrintJob {
    std::string path;  // the label file
    printing::PrintSettings settings;
    long long journal_id = 0;  // its row in the print journal; 0: not journalled
};

// What one attempt at a job came to.
struct PrintAttempt {
    enum class Kind { Printed, Failed, NotReady };
    Kind kind = Kind::Printed;
    std::string text;  // why it failed
    printing::PrinterReport printer;  // NotReady: the printer's state; Printed: ready
};

// What the queue reports, on its worker thread.
struct PrintEvent {
    PrintJob job;
    PrintAttempt attempt;
    int waiting = 0;  // jobs still in the queue, the reported one included when it waits
    bool dropped = false;  // emptied from the queue by the operator: nothing to tell
};

// The station's one print queue: a single worker sends the jobs in the order they were
// added, so labels come out in the order of the Sends. A job that fails is reported and
// dropped (its file stays for Reprint) without reordering the rest; a printer that is not
// ready keeps its job at the head and is asked again every `retry_pause`.
class PrintQueue {
public:
    using Printer = std::function<PrintAttempt(const PrintJob&)>;
    using Listener = std::function<void(const PrintEvent&)>;

    // How long a stop waits for the job being sent (a socket write may take 10 s); after that
    // the job finishes or fails by itself, telling nobody, and stays in the print journal.
    static constexpr std::chrono::milliseconds STOP_WITHIN{300};

    // The printer the settings name, through send_label_job.
    static PrintAttempt print_through_settings(const PrintJob& job);

    PrintQueue(Printer printer, Listener listener,
               std::chrono::milliseconds retry_pause = std::chrono::milliseconds(2000));
    // Waits at most STOP_WITHIN for the job being sent; later ones are left (their files stay).
    ~PrintQueue();
    PrintQueue(const PrintQueue&) = delete;
    PrintQueue& operator=(const PrintQueue&) = delete;

    void add(PrintJob job);
    int waiting() const;
    // Drops every job not yet handed to the printer, and the one being sent when the printer
    // turns it away as not ready; returns the journal ids of those dropped so far.
    std::vector<long long> clear();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tarnvik::station::send
