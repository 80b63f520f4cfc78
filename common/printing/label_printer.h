#pragma once

#include "common/site_settings.h"
#include "common/printing/printer_status.h"
#include "common/printing/socket_printer.h"
#include "common/printing/zpl.h"

#include <stdexcept>
#include <string>

namespace tarnvik::printing {

// The media a png label is printed on through CUPS: the box label's own size.
inline constexpr const char* BOX_LABEL_MEDIA = "Custom.100x60mm";

// The pallet label's sheet by the names libcups gives A6 and A5 (CUPS_MEDIA_A6,
// CUPS_MEDIA_A5): a queue with a driver finds its own page size of those dimensions.
std::string pallet_label_media(PalletLabelSize size);

struct PrintSettings {
    // A CUPS destination name, an ipp:// or ipps:// printer address, a
    // socket://host[:port] label printer, or empty for the CUPS default destination.
    std::string printer;
    int copies = 1;  // 1 to 10
    // The resolution the label file was made at and the printer prints at.
    int dpi = 300;
    // png: the label file as it is. zpl: one ZPL II label made from it, sent to a
    // socket:// printer or as a raw document to a CUPS queue (which must then be a raw
    // queue: a queue with a driver needs png).
    LabelFormat format = LabelFormat::png;
    GraphicEncoding encoding = GraphicEncoding::z64;
    SocketTimeouts timeouts{};
    // The media option of a png job through CUPS; a ZPL label carries its own size.
    std::string media = BOX_LABEL_MEDIA;
};

// The settings of tarnvik.conf's [label] section as a print job takes them.
inline PrintSettings print_settings_of(const LabelSettings& label) {
    PrintSettings settings;
    settings.printer = label.printer;
    settings.copies = label.copies;
    settings.dpi = label.dpi;
    settings.format = label.format;
    return settings;
}

// A job that could not be sent; what() is a sentence to show the operator.
class PrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What became of one label.
struct PrintOutcome {
    enum class Kind {
        // The printer or the scheduler took the whole job.
        printed,
        // Nothing was sent: the printer is not ready (printer.state says why). The label
        // is as good as before; ask again later with the same file.
        not_ready,
        // The label cannot be sent this way (unreadable file, refused by CUPS, a
        // connection that broke off mid-job, settings that do not go together); `failure`
        // is an English sentence for the operator. Trying again unchanged may not help.
        failed,
    };
    Kind kind = Kind::printed;
    PrinterReport printer;  // not_ready: the state; printed on a socket:// printer: ready
    std::string failure;    // failed only
    int job_id = 0;         // printed through CUPS: the scheduler's job id

    bool operator==(const PrintOutcome&) const = default;
};

// The one call a print queue makes per label. It blocks (up to the connect, answer
// and write timeouts for a socket:// printer; for CUPS until the scheduler took the
// job), so call it from a worker thread; calls share nothing. It never throws for a
// printer, a file or a scheduler: every such outcome is in the result.
//
// - socket:// with zpl: makes the ZPL label first (a bad file fails before any
//   connection), connects, asks ~HS, and sends only when the printer is ready;
//   otherwise returns not_ready with the state (paper out, head open, ..., no answer
//   within 2 s, unreachable). The same connection carries the status and the label.
// - socket:// with png: failed (a label printer's port takes ZPL).
// - CUPS (name, default, ipp://, ipps://): png sends the file as image/png on
//   `media` (the box label's 100 x 60 mm unless the caller says) without scaling;
//   zpl sends the ZPL label as a raw document.
//   Printer states are not asked; a refused job is failed.
// With zpl, a file whose resolution tag differs from `dpi` fails: it was made for
// another printer and would print at the wrong size (Reprint makes it again).
// Throws std::invalid_argument only for copies outside 1 to 10.
PrintOutcome send_label_job(const PrintSettings& settings, const std::string& png_path);

// The ZPL label that send_label_job would send for this file; throws PrintError.
std::string make_zpl_job(const PrintSettings& settings, const std::string& png_path);

// The former call, kept for its callers: sends like send_label_job and returns the CUPS
// job id (0 for a socket:// printer); throws PrintError with the failure or the
// printer's state as an English sentence.
int print_label(const PrintSettings& settings, const std::string& png_path);

}  // namespace tarnvik::printing
