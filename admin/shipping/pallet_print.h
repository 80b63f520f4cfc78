#pragma once

#include "common/printing/label_printer.h"
#include "common/site_settings.h"

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::admin::shipping {

// Where one pallet label's print stands.
//
//   idle ──► printing ──► printed | failed | not_ready
//                ▲                     │         │
//                └─────────────────────┴─────────┘  (the same file sent again)
//
// A printed label is not sent again by the same print: Reprint makes the label anew.
enum class LabelPrintState {
    idle,       // nothing sent yet
    printing,   // a worker thread is sending the file
    printed,    // the printer or the print service took the whole label
    failed,     // it cannot be sent this way (see failure())
    not_ready,  // nothing was sent: the printer is not ready or cannot be reached
};

const char* state_name(LabelPrintState state);
std::optional<LabelPrintState> label_print_state_named(std::string_view name);
// Whether the table has from → to. Every change of a print goes through it.
bool change_allowed(LabelPrintState from, LabelPrintState to);

// The print settings of a pallet label: the [label] printer, copies, resolution and
// format, on the [pallet] label size's media.
printing::PrintSettings pallet_print_settings(const LabelSettings& label, PalletLabelSize size);

// Sends one saved pallet label to the printer on a thread of its own, so a slow or silent
// printer never holds the window. The label file and the pallet's row are written before
// the print starts; the print only reads the file. Destroying the object while it sends
// leaves the send to its thread (it ends within the printer's timeouts) and tells nobody.
class PalletLabelPrint : public QObject {
    Q_OBJECT

public:
    PalletLabelPrint(std::string sscc, std::filesystem::path label, printing::PrintSettings settings,
                     QObject* parent = nullptr);
    ~PalletLabelPrint() override;

    // Sends the file; false (the change refused and reported on standard error) while a
    // send is running or once the label printed. The outcome comes back through finished().
    bool start();

    LabelPrintState state() const { return state_; }
    const std::string& sscc() const { return sscc_; }
    const std::filesystem::path& label() const { return label_; }
    // failed: why, not_ready: the printer's state; an English sentence. Empty otherwise.
    const std::string& failure() const { return failure_; }

signals:
    // On the thread that owns the object, once a send ends: state() is its outcome.
    void finished();

private:
    struct Pending;
    bool change(LabelPrintState to);
    void finish(const printing::PrintOutcome& outcome);

    std::string sscc_;
    std::filesystem::path label_;
    printing::PrintSettings settings_;
    LabelPrintState state_ = LabelPrintState::idle;
    std::string failure_;
    std::shared_ptr<Pending> pending_;  // shared with the send's thread
};

}  // namespace tarnvik::admin::shipping
