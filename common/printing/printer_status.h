#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::printing {

// What a label printer on a socket:// address reports before a label is sent to it.
enum class PrinterState {
    ready,
    paper_out,
    head_open,
    ribbon_out,
    paused,
    buffer_full,
    no_answer,    // connected, but no whole status within the answer timeout
    unreachable,  // no connection within the connect timeout, or refused
    bad_answer,   // an answer that is not the three status strings
};

// A state and the printer it was found at (host:port), for the sentences that name it.
struct PrinterReport {
    PrinterState state = PrinterState::ready;
    std::string address;
    bool operator==(const PrinterReport&) const = default;
};

// The flags of a ~HS answer that keep a label from printing.
struct HostStatus {
    bool paper_out = false;    // first string, second field
    bool paused = false;       // first string, third field
    bool buffer_full = false;  // first string, sixth field
    bool head_open = false;    // second string, third field
    bool ribbon_out = false;   // second string, fourth field

    // The one to tell the operator first: what must be mended before the printer can
    // resume (head, paper, ribbon), then a full buffer, then a plain pause.
    PrinterState state() const;
};

// Looks for the three framed strings (STX ... ETX, each followed by CR LF) of a ~HS
// answer in `bytes`. Nothing while fewer than three have arrived; a HostStatus once
// they have; bad_answer when what arrived cannot be such an answer.
struct HostStatusScan {
    bool complete = false;
    bool malformed = false;
    HostStatus status;
};
HostStatusScan scan_host_status(std::string_view bytes);

// The English sentence of a report, e.g. "The printer reports: paper out." or
// "The printer did not answer at 10.0.0.20:9100." (the window shows its own
// translations; this one goes to logs and to PrintError).
std::string english_sentence(const PrinterReport& report);

// Whether a report deserves a "Print" box: it is not ready and differs from the report
// before it. Every report is remembered, so a printer that stays out of paper is told
// once, and told again after it was ready in between.
class StateChanges {
public:
    bool worth_telling(const PrinterReport& report);
    const std::optional<PrinterReport>& last() const { return last_; }

private:
    std::optional<PrinterReport> last_;
};

}  // namespace tarnvik::printing
