#pragma once

#include "common/printing/label_printer.h"
#include "common/printing/printer_status.h"

#include <QString>

#include <string>

namespace tarnvik::station {

// The sentence of a printer's report in `language`, e.g. "The printer reports: paper
// out." or "The printer did not answer at 10.0.0.20:9100.": what a "Print" box says.
QString printer_state_text(const std::string& language, const printing::PrinterReport& report);

// The state in a few words, e.g. "paper out".
QString printer_state_name(const std::string& language, printing::PrinterState state);

// The main window's line while labels wait: "Printer: paper out, 3 labels waiting".
QString printer_waiting_text(const std::string& language, printing::PrinterState state, int waiting);

// What became of a label, in one text: the printer's sentence when it was not ready,
// "The label could not be printed: " and the reason when it failed, empty when printed.
QString print_outcome_text(const std::string& language, const printing::PrintOutcome& outcome);

}  // namespace tarnvik::station
