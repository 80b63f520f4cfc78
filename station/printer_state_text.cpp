/*
 * Turns printer reports and print outcomes into sentences in the operator's language. Each printer
 * state goes through key_of to a short key, which is joined to a prefix and looked up with
 * tr_text. printer_state_text and printer_waiting_text fill the looked-up text's placeholders.
 * print_outcome_text picks among no text, the state sentence and a failure sentence.
 */
#include "station/printer_state_text.h"

#include "station/lang_data.h"

namespace tarnvik::station {

namespace {

using printing::PrinterState;

// One key serves two lookups: for example, paper_out becomes "printer_paper_out" for the full
// sentence and "printer_state_paper_out" for the short name.
const char* key_of(PrinterState state) {
    switch (state) {
    case PrinterState::ready: return "ready";
    case PrinterState::paper_out: return "paper_out";
    case PrinterState::head_open: return "head_open";
    case PrinterState::ribbon_out: return "ribbon_out";
    case PrinterState::paused: return "paused";
    case PrinterState::buffer_full: return "buffer_full";
    case PrinterState::no_answer: return "no_answer";
    case PrinterState::unreachable: return "unreachable";
    case PrinterState::bad_answer: return "bad_answer";
    }
    // This line is reached only by a value that none of the cases names, such as one cast from an
    // integer, and such a value reads as bad_answer.
    return "bad_answer";
}

}  // namespace

QString printer_state_text(const std::string& language, const printing::PrinterReport& report) {
    QString text = tr_text(language, std::string("printer_") + key_of(report.state));
    // Only sentences with a %1 slot take the printer's address, so states whose sentence does not
    // involve the address need no argument.
    if (text.contains(QLatin1String("%1"))) text = text.arg(QString::fromStdString(report.address));
    return text;
}

QString printer_state_name(const std::string& language, PrinterState state) {
    return tr_text(language, std::string("printer_state_") + key_of(state));
}

QString printer_waiting_text(const std::string& language, PrinterState state, int waiting) {
    const QString name = printer_state_name(language, state);
    // Any count other than 1, including 0, takes the plural sentence with the name first and the
    // count second, e.g. "paper out" and 3.
    if (waiting == 1) return tr_text(language, "printer_waiting_one").arg(name);
    return tr_text(language, "printer_waiting_many").arg(name).arg(waiting);
}

QString print_outcome_text(const std::string& language, const printing::PrintOutcome& outcome) {
    switch (outcome.kind) {
    case printing::PrintOutcome::Kind::printed: return {};
    case printing::PrintOutcome::Kind::not_ready: return printer_state_text(language, outcome.printer);
    case printing::PrintOutcome::Kind::failed: break;
    }
    // The failure text is appended directly after the translated prefix, with no separator added
    // here.
    return tr_text(language, "print_failed") + QString::fromStdString(outcome.failure);
}

}  // namespace tarnvik::station
