#pragma once

#include "common/site_settings.h"
#include "common/printing/printer_status.h"
#include "station/send/send_engine.h"
#include "station/weighing.h"

#include <QFont>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <set>
#include <string>

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTreeWidget;

namespace tarnvik::scale {
class ScaleReader;
struct ScaleFailure;
}  // namespace tarnvik::scale

namespace tarnvik::station {

class Delete;
class FindData;
class Reprint;
class StationSettings;

// The station's main window: the signed-in token, the weighing form with the
// preview of the last label beside it, the buttons and the day list.
class MainScreen : public QWidget {
    Q_OBJECT
public:
    explicit MainScreen(const std::string& token, QWidget* parent = nullptr);

    // Send: starts a Send of the form through the station's Send engine; the new
    // record's id when one was stored before this returns (a Send that reads the
    // scale first ends later).
    std::optional<long long> command_send();
    // Refresh: replaces the day list by today's records. Throws when the database fails.
    void command_search();
    // Delete: opens a new delete dialog.
    Delete* command_delete();
    // Search: opens a new search window.
    FindData* CommandFind();
    // Reprint: makes the label of the record selected in the day list again; with
    // none selected, opens a window that asks for the record's id.
    Reprint* command_reprint();
    // Makes the label of a stored record again from what the record holds, shows it
    // and prints it when printing is on. False, after a box over `parent`, when there
    // is no such record or the label cannot be made. Never stores anything.
    bool reprint_record(long long id, QWidget* parent);
    // Settings: opens the window that edits how labels are printed and the scale.
    StationSettings* command_settings();
    // Read scale: asks the scale for a stable weight and puts it into the weight
    // entry; the window goes on answering meanwhile.
    void command_read_scale();
    // Takes the scale's settings (after start-up or a save in the settings window):
    // with a port, the Read scale button shows and Send reads an empty weight itself.
    void use_scale(const ScaleSection& settings);
    // Empties the print queue: labels that wait for the printer stay on disk for Reprint.
    int empty_print_queue();


    std::string current_language;
    std::string username;
    // How labels are printed, as read from tarnvik.conf when the window opened or
    // as last saved from the settings window.
    LabelSettings label_settings;
    ScaleSection scale_settings;
    // Where the labels' QR codes point ([verification] public_url).
    std::string public_url;

    QFrame* user_frame = nullptr;
    QFrame* entry_frame = nullptr;
    QFrame* button_frame = nullptr;
    QFrame* tree_frame = nullptr;
    QGridLayout* entry_grid = nullptr;
    QLabel* label_token_online = nullptr;
    QLabel* label_username = nullptr;
    QLabel* label_batch = nullptr;
    QLabel* label_amount = nullptr;
    QLabel* label_weight = nullptr;
    QLineEdit* batch_entry = nullptr;
    QLineEdit* amount_entry = nullptr;
    QLineEdit* weight_entry = nullptr;
    QPushButton* send_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* search_button = nullptr;
    QPushButton* reprint_button = nullptr;
    QPushButton* settings_button = nullptr;
    QPushButton* read_scale_button = nullptr;  // shown when a scale is configured
    scale::ScaleReader* scale_reader = nullptr;
    // Whether a Send that cannot reach the server completes at the station ([station] offline).
    bool offline = false;
    int answer_within_ms = 2000;  // [station] answer_within_ms
    send::SendEngine* engine = nullptr;
    QLabel* storing_line = nullptr;  // "Storing…", shown while the server is being asked
    QLabel* waiting_line = nullptr;  // "<n> weighings waiting to be sent[: reason]", shown while any wait
    QLabel* settled_line = nullptr;  // a Send whose fate was unknown, found not stored
    // "Printer: paper out, 3 labels waiting", shown with its button while the printer is not ready.
    QLabel* printer_line = nullptr;
    QPushButton* empty_queue_button = nullptr;
    QLabel* label_preview = nullptr;    // the last label made, scaled to fit
    QLabel* label_file_name = nullptr;  // its file name
    QTreeWidget* tree = nullptr;
    QScrollBar* scroll_y = nullptr;
    QScrollBar* scroll_x = nullptr;
    QLabel* result_label = nullptr;  // made by the first Send that finds a description
    QFont font1;
    QFont font2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A print job was handed to the printer or refused (the "Print" box is up).
    void print_finished();
    // A scale reading ended, with the weight in its entry or its failure shown.
    void scale_reading_finished();

private:
    void build_user_frame();
    void build_entry_frame();
    void build_button_frame();
    void build_tree_frame();
    void show_description(const std::string& description);
    // Makes a label, shows it and queues its print when printing is on; a label that
    // cannot be made is shown in a box over `parent` besides its line on standard output.
    bool put_out_label(const LabelRequest& request, QWidget* parent);
    void show_label(const std::string& path);
    // Replaces the day list's rows that wait at the station by the journal's.
    void show_unsent_rows();
    // Reprint of a row that waits at the station: its token is its only name yet.
    bool reprint_waiting(const std::string& token);
    void show_send_report(const send::SendReport& report);
    void show_send_state(send::SendState state);
    void show_weight_read(const QString& weight);
    void show_reading_failure(const scale::ScaleFailure& failure);
    void show_waiting(int count);
    // Refresh after a Send or a delivery, read off the window's thread.
    void reload_day_list();
    void show_waiting_reason(const QString& reason);
    void update_waiting_line();
    // Labels an earlier run never handed to the printer: printed now or kept as reprintable rows.
    void offer_unprinted_labels();
    void show_refused_row(const send::JournalEntry& entry);
    // A Send looked up late: stored (its label offered) or not (said on the line).
    void show_settled(const send::JournalEntry& entry, bool stored);
    void show_print_event(const send::PrintEvent& event);
    send::SendOptions send_options() const;
    // The scale filled the weight entry and nobody has changed it since.
    bool weight_from_scale = false;
    // The running Send asked the scale: its end is also the reading's.
    bool send_reads_scale = false;
    int shown_waiting = 0;
public:
    // Reads of the day list still on their way (tests wait for them).
    int day_list_reads = 0;

private:
    QString waiting_reason;           // the server's reason for keeping rows waiting
    QStringList reasons_told;         // each told in a box once
    std::optional<quint64> last_send_press;  // the time stamp of the last press on Send
    std::set<std::string> barcode_left_out_told;  // batches whose barcode did not fit, told once
    printing::StateChanges printer_changes;  // a printer's state is told once per change
};

}  // namespace tarnvik::station
