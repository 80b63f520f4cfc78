/*
 * Holds the print state table and its name lookups, and runs PalletLabelPrint. start() moves the
 * state to printing, and a detached thread then sends the label file and posts the outcome back
 * through the owner's event loop. There finish() moves the state on and emits finished(). The
 * thread and the object share a Pending block whose mutex guards the owner pointer. The destructor
 * clears that pointer, so a send that ends later posts nothing.
 */
#include "admin/shipping/pallet_print.h"

#include <QMetaObject>

#include <iostream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnvik::admin::shipping {

namespace {

using S = LabelPrintState;

// Indexed by the enum's numeric value, so the order must match the declaration of LabelPrintState;
// state_name and label_print_state_named both depend on it.
constexpr const char* STATE_NAMES[] = {"idle", "printing", "printed", "failed", "not ready"};

// Every change of a print; nothing else happens.
constexpr std::pair<S, S> CHANGES[] = {
    {S::idle, S::printing},
    {S::printing, S::printed},
    {S::printing, S::failed},
    {S::printing, S::not_ready},
    // The operator may send the same file again once the printer is back.
    {S::failed, S::printing},
    {S::not_ready, S::printing},
};

// Wraps a sentence as a failed outcome. It serves both an exception thrown while sending and a
// thread that could not be started.
printing::PrintOutcome failed_outcome(std::string sentence) {
    printing::PrintOutcome outcome;
    outcome.kind = printing::PrintOutcome::Kind::failed;
    outcome.failure = std::move(sentence);
    return outcome;
}

}  // namespace

const char* state_name(LabelPrintState state) { return STATE_NAMES[static_cast<int>(state)]; }

// An exact, case-sensitive linear search over the names; any name not in the table gives nullopt.
std::optional<LabelPrintState> label_print_state_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(STATE_NAMES); ++i)
        if (name == STATE_NAMES[i]) return static_cast<LabelPrintState>(i);
    return std::nullopt;
}

bool change_allowed(LabelPrintState from, LabelPrintState to) {
    for (const auto& [a, b] : CHANGES)
        if (a == from && b == to) return true;
    return false;
}

// Starts from the general label settings and replaces only the media with the one for the pallet
// label size.
printing::PrintSettings pallet_print_settings(const LabelSettings& label, PalletLabelSize size) {
    printing::PrintSettings settings = printing::print_settings_of(label);
    settings.media = printing::pallet_label_media(size);
    return settings;
}

// What a send's thread shares with the print: the print to tell, or nobody once it is gone.
struct PalletLabelPrint::Pending {
    std::mutex mutex;
    PalletLabelPrint* owner = nullptr;
};

PalletLabelPrint::PalletLabelPrint(std::string sscc, std::filesystem::path label, printing::PrintSettings settings,
                                   QObject* parent)
    : QObject(parent), sscc_(std::move(sscc)), label_(std::move(label)), settings_(std::move(settings)) {}

// With no send ever started there is no shared block to clear.
PalletLabelPrint::~PalletLabelPrint() {
    if (!pending_) return;
    // Once this returns the thread posts nothing more; what it posted before goes with the object.
    std::lock_guard lock(pending_->mutex);
    pending_->owner = nullptr;
}

// Every state move passes through here. A refused move leaves state_ unchanged and is reported on
// standard error rather than thrown.
bool PalletLabelPrint::change(LabelPrintState to) {
    if (!change_allowed(state_, to)) {
        std::cerr << "pallet label print " << sscc_ << ": the change from " << state_name(state_) << " to "
                  << state_name(to) << " is not allowed" << std::endl;
        return false;
    }
    state_ = to;
    return true;
}

bool PalletLabelPrint::start() {
    if (!change(LabelPrintState::printing)) return false;
    // On a retry from failed or not_ready, the previous reason is cleared before the file is sent
    // again.
    failure_.clear();
    // Each send gets its own Pending block. The thread keeps a shared copy, so the block lives on
    // after this object is destroyed.
    pending_ = std::make_shared<Pending>();
    pending_->owner = this;
    try {
        // The thread captures copies of the settings and the path and never this. It reaches the
        // object only through pending->owner, and only while holding the mutex.
        std::thread([pending = pending_, settings = settings_, path = label_.string()] {
            printing::PrintOutcome outcome;
            try {
                outcome = printing::send_label_job(settings, path);
            } catch (const std::exception& error) {
                outcome = failed_outcome(error.what());
            }
            // Posting while the lock is held means the destructor cannot clear owner between the
            // null check and invokeMethod.
            std::lock_guard lock(pending->mutex);
            if (PalletLabelPrint* owner = pending->owner)
                QMetaObject::invokeMethod(owner, [owner, outcome] { owner->finish(outcome); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        // No thread to send it: told like any other failure, after start() returned.
        QMetaObject::invokeMethod(
            this, [this, outcome = failed_outcome(error.what())] { finish(outcome); }, Qt::QueuedConnection);
    }
    return true;
}

// Maps the outcome kind to a state, and sets failure_ only when that change was allowed.
// finished() is emitted even when the change is refused, so listeners must read state() rather
// than assume success.
void PalletLabelPrint::finish(const printing::PrintOutcome& outcome) {
    switch (outcome.kind) {
    case printing::PrintOutcome::Kind::printed:
        change(LabelPrintState::printed);
        break;
    case printing::PrintOutcome::Kind::not_ready:
        // For not_ready the sentence is built from the printer's reported state, not from
        // outcome.failure.
        if (change(LabelPrintState::not_ready)) failure_ = printing::english_sentence(outcome.printer);
        break;
    case printing::PrintOutcome::Kind::failed:
        if (change(LabelPrintState::failed)) failure_ = outcome.failure;
        break;
    }
    emit finished();
}

}  // namespace tarnvik::admin::shipping
