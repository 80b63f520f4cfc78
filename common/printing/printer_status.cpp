/*
 * Turns the bytes a label printer sends back for ~HS into a HostStatus, picks the one state to
 * report, words a report as an English sentence, and filters out repeated reports.
 * scan_host_status is meant to be called again on a growing buffer as bytes arrive. Each call
 * answers incomplete, malformed or complete. Only the first two of the three frames are read for
 * flags.
 */
#include "common/printing/printer_status.h"

#include <vector>

namespace tarnvik::printing {

namespace {

constexpr char STX = '\x02';
constexpr char ETX = '\x03';

// Splits on every comma and keeps empty fields: "a,,b" gives a, an empty field and b, and an empty
// frame gives one empty field. So the size checks in scan_host_status count positions, not values.
std::vector<std::string_view> fields(std::string_view frame) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto comma = frame.find(',');
        parts.push_back(frame.substr(0, comma));
        if (comma == std::string_view::npos) return parts;
        frame.remove_prefix(comma + 1);
    }
}

// A flag is one digit, 0 or 1.
std::optional<bool> flag(std::string_view field) {
    // Any other text, such as " 01" or an empty field, gives nothing, and the caller then marks
    // the whole answer malformed.
    if (field == "0") return false;
    if (field == "1") return true;
    return std::nullopt;
}

}  // namespace

PrinterState HostStatus::state() const {
    if (head_open) return PrinterState::head_open;
    if (paper_out) return PrinterState::paper_out;
    if (ribbon_out) return PrinterState::ribbon_out;
    if (buffer_full) return PrinterState::buffer_full;
    if (paused) return PrinterState::paused;
    return PrinterState::ready;
}

HostStatusScan scan_host_status(std::string_view bytes) {
    HostStatusScan scan;
    std::vector<std::string_view> frames;
    std::size_t position = 0;
    // Three frames are collected. The third must arrive for the answer to count as whole, although
    // none of its fields are read.
    while (frames.size() < 3) {
        // Between frames only the line ends may stand.
        const auto start = bytes.find_first_not_of("\r\n", position);
        // Only line ends or nothing is left: neither complete nor malformed, so the caller keeps
        // reading.
        if (start == std::string_view::npos) return scan;
        if (bytes[start] != STX) {
            scan.malformed = true;
            return scan;
        }
        const auto end = bytes.find(ETX, start + 1);
        if (end == std::string_view::npos) {
            // An open frame is only unfinished, unless a second STX already follows it, which no
            // ~HS answer can hold.
            scan.malformed = bytes.find(STX, start + 1) != std::string_view::npos;
            return scan;
        }
        const std::string_view frame = bytes.substr(start + 1, end - start - 1);
        if (frame.find(STX) != std::string_view::npos) {
            scan.malformed = true;
            return scan;
        }
        frames.push_back(frame);
        position = end + 1;
    }
    const auto first = fields(frames[0]);
    const auto second = fields(frames[1]);
    // Example: a first frame with five fields is malformed, because the buffer-full flag sits in
    // the sixth.
    if (first.size() < 6 || second.size() < 4) {
        scan.malformed = true;
        return scan;
    }
    // first[1] is the second field, so a first frame starting 030,1,0 reports paper out. Head and
    // ribbon come from the second frame.
    const auto paper_out = flag(first[1]), paused = flag(first[2]), buffer_full = flag(first[5]);
    const auto head_open = flag(second[2]), ribbon_out = flag(second[3]);
    if (!paper_out || !paused || !buffer_full || !head_open || !ribbon_out) {
        scan.malformed = true;
        return scan;
    }
    scan.complete = true;
    scan.status = {*paper_out, *paused, *buffer_full, *head_open, *ribbon_out};
    return scan;
}

std::string english_sentence(const PrinterReport& report) {
    switch (report.state) {
    case PrinterState::ready: return "The printer at " + report.address + " is ready.";
    case PrinterState::paper_out: return "The printer reports: paper out.";
    case PrinterState::head_open: return "The printer reports: head open.";
    case PrinterState::ribbon_out: return "The printer reports: ribbon out.";
    case PrinterState::paused: return "The printer reports: paused.";
    case PrinterState::buffer_full: return "The printer reports: buffer full.";
    case PrinterState::no_answer: return "The printer did not answer at " + report.address + ".";
    case PrinterState::unreachable: return "The printer cannot be reached at " + report.address + ".";
    case PrinterState::bad_answer:
        return "The printer at " + report.address + " gave an answer that is not a label printer's status.";
    }
    // Reached only for a value outside the enumerators the switch lists.
    return {};
}

bool StateChanges::worth_telling(const PrinterReport& report) {
    // A change of address alone also counts as a change. Example: paper_out, paper_out, ready,
    // paper_out at one address give true, false, false, true, because ready is stored in last_ as
    // well.
    const bool worth = report.state != PrinterState::ready && report != last_;
    last_ = report;
    return worth;
}

}  // namespace tarnvik::printing
