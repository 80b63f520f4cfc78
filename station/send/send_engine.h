#pragma once

#include "common/db/connection.h"
#include "common/site_settings.h"
#include "station/scale/scale_reader.h"
#include "station/send/journal.h"
#include "station/send/print_queue.h"
#include "station/weighing.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::station::send {

class BackgroundSender;

// Where the Send in progress stands; the window enables its form by it.
enum class SendState {
    Idle,             // no Send has run yet
    Reading,          // the scale is being read
    Storing,          // the server is being asked
    Stored,           // the last Send is in the database
    StoredAtStation,  // the last Send waits in the journal for the server
    Failed,           // the last Send stopped; nothing of it was stored
};

// The form as the operator left it when pressing Send.
struct SendForm {
    std::string batch;
    std::string amount;
    std::string weight;
    // The scale put the weight into the entry and nobody has changed it since.
    bool weight_from_scale = false;
};

enum class SendOutcome {
    Stored,           // stored in the database
    StoredAtStation,  // the server did not answer; the row waits at the station
    EmptyField,
    WeightInvalid,
    AmountInvalid,
    BatchNotFound,
    DatabaseError,  // the database failed or refused the row
    ScaleFailed,    // the reading the Send asked for failed
    Busy,           // a Send was already in progress; nothing was done
};

// What one Send came to; the window turns it into its boxes and lines.
struct SendReport {
    SendOutcome outcome = SendOutcome::Busy;
    std::string batch;  // as checked
    std::string token;
    std::optional<long long> record_id;
    std::string database_error;  // DbError::what() for DatabaseError
    std::optional<std::string> missing_table;  // a table the database does not have
    // A store that failed is written to standard error besides its box; a failed batch check only shown.
    bool store_failure = false;
    std::optional<scale::ScaleFailure> scale_failure;
    std::optional<std::string> label_path;   // the label made
    std::optional<std::string> label_error;  // why no label could be made
    std::string address;                     // the verification address on the label
    // The weight came from the scale and is used up: the entry is emptied for the next pack.
    bool clear_weight = false;
};

// How the station sends, from tarnvik.conf and the settings window.
struct SendOptions {
    std::string user;  // the signed-in operator's token
    std::string public_url = DEFAULT_PUBLIC_URL;
    bool offline = false;       // [station] offline
    bool typed_weight = true;   // [scale] typed_weight
    bool scale = false;         // a scale is configured
    LabelSettings label;        // printing
};

// The whole Send of one station, without a window: check the form, take the weight (from
// the scale when asked), journal, store, make the label, queue the print. One Send at a
// time. A Send that needs no reading runs to its end inside start(); one that reads the
// scale returns at once and ends in `finished`. Everything runs on the thread that owns
// the engine but the printing and the delivery of waiting rows, which have threads of
// their own and report back through queued signals.
class SendEngine : public QObject {
    Q_OBJECT
public:
    using ConnectionSource = std::function<db::Connection&()>;

    // `connection` gives the station's connection (it may throw db::DbError while the
    // server is away); `sender_settings` opens the background sender's own. Settles
    // what an earlier run left unconfirmed and prunes old stored entries.
    SendEngine(SendOptions options, ConnectionSource connection, db::ConnectionSettings sender_settings,
               const std::filesystem::path& journal_file, QObject* parent = nullptr);
    ~SendEngine() override;

    void set_options(const SendOptions& options) { options_ = options; }
    const SendOptions& options() const { return options_; }
    // The reader used when a scale is configured; the engine does not own it.
    void set_scale(scale::ScaleReader* reader);
    // Replaces how print jobs reach the printer (tests, label printers).
    void set_printer(PrintQueue::Printer printer);

    // Starts a Send; its report when it ended inside this call, nothing when a reading runs.
    std::optional<SendReport> start(const SendForm& form);
    // Asks the scale for a weight for the entry (the Read scale button).
    void read_scale();

    SendState state() const { return state_; }
    // A reading or a Send is in progress: the form must not change.
    bool busy() const { return state_ == SendState::Reading || state_ == SendState::Storing; }

    // Makes the label of a weighing again and queues its print; the path, or throws.
    std::string make_and_queue_label(const LabelRequest& request);
    void queue_print(const std::string& label_path);
    PrintQueue& print_queue() { return *print_queue_; }

    Journal& journal() { return *journal_; }
    int waiting_count();
    // The rows of a date that wait at the station (refused ones too), in weighing order.
    std::vector<JournalEntry> unsent_of_date(const LocalDateTime& date);

signals:
    void state_changed(tarnvik::station::send::SendState state);
    // The batch's description, as soon as the check found it.
    void description_found(const QString& description);
    // The Send is in the journal under its token and goes to the server (or waits) now.
    void journalled(const QString& token);
    // A record is in the database (the day list may be reloaded), before its label is made.
    void record_stored(long long id);
    void finished(const tarnvik::station::send::SendReport& report);
    // A reading came in: the weight entry shows it.
    void weight_read(const QString& weight);
    // A reading of the Read scale button failed (a Send's own failure is in its report).
    void reading_failed(const tarnvik::scale::ScaleFailure& failure);
    // The number of rows waiting at the station changed, or rows were delivered.
    void waiting_changed(int count);
    // A waiting row the server refused; reported once.
    void row_refused(const tarnvik::station::send::JournalEntry& entry);
    // One print job ended (printed or failed) or waits for the printer.
    void print_event(const tarnvik::station::send::PrintEvent& event);

private:
    SendReport complete(const SendForm& form, const std::string& weight, bool weight_from_scale);
    SendReport finish(SendReport report, SendState state);
    // The token of this weighing: that of its last failed Send when it is sent again.
    std::string token_for(const Weighing& weighing);
    void journal_as(const Weighing& weighing, const std::string& token, EntryState state);
    void make_label_of(const Weighing& weighing, SendReport& report);
    // Creates the requests table once per engine when it is missing.
    void ensure_table(db::Connection& connection);
    void scale_answered(double kilograms);
    void scale_failed(const scale::ScaleFailure& failure);
    void report_sender_progress();
    void set_state(SendState state);

    SendOptions options_;
    ConnectionSource connection_;
    std::unique_ptr<Journal> journal_;
    std::unique_ptr<PrintQueue> print_queue_;
    std::unique_ptr<BackgroundSender> sender_;
    scale::ScaleReader* scale_ = nullptr;
    SendState state_ = SendState::Idle;
    std::optional<SendForm> reading_for_;  // the form of the Send waiting for its reading
    bool table_ready_ = false;
};

}  // namespace tarnvik::station::send

Q_DECLARE_METATYPE(tarnvik::station::send::SendReport)
Q_DECLARE_METATYPE(tarnvik::station::send::JournalEntry)
Q_DECLARE_METATYPE(tarnvik::station::send::PrintEvent)
