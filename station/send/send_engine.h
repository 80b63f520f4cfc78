#pragma once

#include "common/db/connection.h"
#include "common/site_settings.h"
#include "station/scale/scale_reader.h"
#include "station/send/completion.h"
#include "station/send/journal.h"
#include "station/send/print_queue.h"
#include "station/send/send_report.h"
#include "station/send/send_state.h"
#include "station/weighing.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::station::send {

class SendWorker;
struct WorkerEvent;

// The whole Send of one station, without a window: check the form, take the weight (from
// the scale when asked), decide the Send's facts from the station's copy of the batch
// register, journal them, and hand the Send to the station's one worker, which talks to the
// server. The engine only ever waits on the journal (a local file); every answer of the
// server arrives later, in `finished`. With offline = yes a Send the server has not confirmed
// within answer_within_ms completes at the station. Either way one Completion ends it. One
// Send at a time.
class SendEngine : public QObject {
    Q_OBJECT
public:
    // The worker's read and write timeout with offline = yes.
    static constexpr unsigned OFFLINE_IO_TIMEOUT_SECONDS = 3;

    // `settings` open the worker's own connection. Throws JournalError when the journal
    // cannot be opened.
    SendEngine(SendOptions options, db::ConnectionSettings settings, const std::filesystem::path& journal_file,
               QObject* parent = nullptr);
    // The worker gets at most SendWorker::STOP_WITHIN to finish; the rest stays in the journal,
    // the pending retry too: it is the same operator's when they sign in again.
    ~SendEngine() override;

    void set_options(const SendOptions& options) { options_ = options; }
    const SendOptions& options() const { return options_; }
    // The reader used when a scale is configured; the engine does not own it.
    void set_scale(scale::ScaleReader* reader);
    // Replaces how print jobs reach the printer (tests, label printers).
    void set_printer(PrintQueue::Printer printer);

    // Starts a Send. Its report when it ended inside this call (a form refused, a Send in
    // progress, a journal that cannot be written); nothing when it goes on (`finished`).
    std::optional<SendReport> start(const SendForm& form);
    // Asks the scale for a weight for the entry (the Read scale button).
    void read_scale();

    SendState state() const { return state_; }
    // The worker has seen to the station's tables and read its copy of the batch register (a
    // server that is away counts as seen to).
    bool started() const { return started_; }
    // A reading or a Send is in progress: the form must not change.
    bool busy() const { return state_ == SendState::Reading || state_ == SendState::Storing; }
    // Makes the state `to` if the table of allowed changes has it; false (reported) if not.
    bool change_state(SendState to);

    // Makes the label of a weighing again and queues its print; the path, or throws.
    std::string make_and_queue_label(const LabelRequest& request);
    // Makes the label of a journalled Send from its facts and queues its print (a Send found
    // stored after all); the path, or throws.
    std::string print_journalled(const JournalEntry& entry);
    PrintQueue& print_queue() { return *print_queue_; }
    // Drops the labels that wait for the printer; returns how many. Their files stay.
    int empty_print_queue();
    // Labels an earlier run queued and never handed to the printer, in order.
    const std::vector<UnprintedLabel>& unprinted_labels() const { return earlier_unprinted_; }
    // Prints them now (in order) or forgets them (they stay reprintable).
    void settle_unprinted_labels(bool print_now);

    Journal& journal() { return *journal_; }
    int waiting_count();
    // Why rows wait, as the server last said; empty when nothing keeps them.
    const std::string& waiting_reason() const { return waiting_reason_; }
    // The rows of a date that wait at the station (refused ones too), in weighing order.
    std::vector<JournalEntry> unsent_of_date(const LocalDateTime& date);

signals:
    void state_changed(tarnvik::station::send::SendState state);
    // The batch's description, as soon as the check found it.
    void description_found(const QString& description);
    // The Send is in the journal under its token and goes to the server (or waits) now.
    void journalled(const QString& token);
    // A record is in the database (the day list may be reloaded), its label made.
    void record_stored(long long id);
    void finished(const tarnvik::station::send::SendReport& report);
    // A reading came in: the weight entry shows it.
    void weight_read(const QString& weight);
    // A reading of the Read scale button failed (a Send's own failure is in its report).
    void reading_failed(const tarnvik::scale::ScaleFailure& failure);
    // The number of rows waiting at the station changed, or rows were delivered.
    void waiting_changed(int count);
    // The server's reason for keeping rows waiting changed (empty: none).
    void waiting_reason_changed(const QString& reason);
    // A waiting row the server refused; reported once.
    void row_refused(const tarnvik::station::send::JournalEntry& entry);
    // A Send whose fate was unknown (its answer lost, its end not journalled, the station
    // stopped mid-way) was looked up: stored after all, or not.
    void settled(const tarnvik::station::send::JournalEntry& entry, bool stored);
    // One print job ended (printed or failed) or waits for the printer.
    void print_event(const tarnvik::station::send::PrintEvent& event);

private:
    struct Mailbox;
    struct PrintSlot;
    // The last Send reported failed, kept for the next press: it reuses the token and its facts
    // only when the press holds the same batch, amount and weight, and is gone once any Send
    // ends stored.
    struct PendingRetry {
        std::string token;
        Weighing facts;
        bool facts_fixed = true;
    };

    std::optional<SendReport> begin(const SendForm& form, const std::string& weight, bool weight_from_scale);
    SendReport finish(SendReport report, SendState state);
    SendReport refuse(SendReport report, SendOutcome outcome);
    void worker_said(const WorkerEvent& event);
    void ended(SendReport report);
    void answer_late();
    void scale_answered(double kilograms);
    void scale_failed(const scale::ScaleFailure& failure);
    void report_sender_progress();
    void make_print_queue(PrintQueue::Printer printer);

    SendOptions options_;
    std::unique_ptr<Journal> journal_;
    std::shared_ptr<PrintQueue> print_queue_;
    std::shared_ptr<PrintSlot> print_slot_;  // the queue the worker hands labels to
    std::shared_ptr<Mailbox> mailbox_;       // where the worker's events go
    std::unique_ptr<SendWorker> worker_;
    scale::ScaleReader* scale_ = nullptr;
    SendState state_ = SendState::Idle;
    std::optional<SendForm> reading_for_;  // the form of the Send waiting for its reading
    std::optional<PendingRetry> pending_retry_;
    std::shared_ptr<SendJob> in_flight_;  // the Send the worker has
    std::shared_ptr<const Completion> completion_;
    std::string waiting_reason_;
    bool started_ = false;
    std::vector<UnprintedLabel> earlier_unprinted_;
    QTimer answer_timer_;
};

}  // namespace tarnvik::station::send

Q_DECLARE_METATYPE(tarnvik::station::send::SendReport)
Q_DECLARE_METATYPE(tarnvik::station::send::JournalEntry)
Q_DECLARE_METATYPE(tarnvik::station::send::PrintEvent)
