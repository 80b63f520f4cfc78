/*
 * Implements the station's main window, where a batch, an amount and a weight are entered, sent,
 * labelled and listed. The constructor builds the frames and connects the SendEngine's signals to
 * the show_ handlers. A Send started by command_send therefore reports back through
 * show_send_report, show_send_state, show_waiting and the print handlers. Settings live in
 * members, and send_options copies them into the engine before each engine action. The table holds
 * today's server rows followed by the rows still waiting in the journal; waiting rows carry their
 * token in column 0's user data and have no id.
 */
#include "station/main_screen.h"

#include "common/clock.h"
#include "common/config.h"
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "common/desktop.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"
#include "station/delete.h"
#include "station/find_data.h"
#include "station/lang_data.h"
#include "station/records.h"
#include "station/reprint.h"
#include "station/scale/scale_reader.h"
#include "station/printer_state_text.h"
#include "station/scale_link.h"
#include "station/send/delivery.h"
#include "station/station_settings.h"
#include "station/weighing.h"
#include "station/window_parts.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QMouseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <thread>
#include <utility>
#include <iostream>

namespace tarnvik::station {

namespace {

QFrame* plain_frame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

// Gives the entry a fixed width of 20 characters and uses the label's text as its accessible name,
// so each field reads the same as its label.
QLineEdit* form_entry(QWidget* parent, const QFont& font, const QString& name) {
    auto* entry = new QLineEdit(parent);
    entry->setFont(font);
    entry->setFixedWidth(characters_wide(font, 20));
    ui::name_for_access(entry, name);
    return entry;
}

QLabel* form_label(QWidget* parent, const QFont& font, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// QString::fromStdString reads the bytes as UTF-8.
QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The order of construction matters. The frames must exist before the weight entry is connected.
// scale_settings is set before the engine is made, so the first options already describe the
// scale. use_scale runs last because it uses the reader, the read button and the engine.
MainScreen::MainScreen(const std::string& token, QWidget* parent)
    : QWidget(parent, Qt::Window),
      current_language(resolve_language()),
      username(token),
      font1(ui::font_of(QStringLiteral("Segoe UI"), 12)),
      font2(ui::font_of(QStringLiteral("Segoe UI"), 10)) {
    setAttribute(Qt::WA_DeleteOnClose);
    const SiteSettings site = load_site_settings().settings;
    label_settings = site.label;
    public_url = site.verification.public_url;
    offline = site.station.offline;
    answer_within_ms = site.station.answer_within_ms;
    ui::set_up_window(this, "MainScreen", tr_text(current_language, "weighing_batch_title"), 1000, 650, true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build_user_frame();
    build_entry_frame();
    build_button_frame();
    build_tree_frame();
    layout->addWidget(user_frame);
    layout->addWidget(entry_frame);
    layout->addWidget(button_frame);
    layout->addWidget(tree_frame, 1);
    layout->addWidget(scroll_x);

    scale_reader = new scale::ScaleReader(this);
    scale_settings = site.scale;
    engine = new send::SendEngine(send_options(), db::mysqlcon().settings(), send::default_journal_file(), this);
    engine->set_scale(scale_reader);
    connect(engine, &send::SendEngine::finished, this, &MainScreen::show_send_report);
    connect(engine, &send::SendEngine::state_changed, this, &MainScreen::show_send_state);
    connect(engine, &send::SendEngine::description_found, this,
            [this](const QString& description) { show_description(description.toStdString()); });
    connect(engine, &send::SendEngine::record_stored, this, [this] { reload_day_list(); });
    connect(engine, &send::SendEngine::weight_read, this, &MainScreen::show_weight_read);
    connect(engine, &send::SendEngine::reading_failed, this, &MainScreen::show_reading_failure);
    connect(engine, &send::SendEngine::waiting_changed, this, &MainScreen::show_waiting);
    connect(engine, &send::SendEngine::row_refused, this, &MainScreen::show_refused_row);
    connect(engine, &send::SendEngine::print_event, this, &MainScreen::show_print_event);
    connect(engine, &send::SendEngine::waiting_reason_changed, this, &MainScreen::show_waiting_reason);
    connect(engine, &send::SendEngine::settled, this, &MainScreen::show_settled);
    // textEdited fires only when the user types, not on setText. So typing over a reading marks
    // the weight as typed, while the setText in show_weight_read leaves the flag set.
    connect(weight_entry, &QLineEdit::textEdited, this, [this] { weight_from_scale = false; });
    use_scale(site.scale);
    show_waiting(engine->waiting_count());
    // The call is queued, so the question comes once the event loop runs, after the caller has
    // shown this window, not during construction.
    QMetaObject::invokeMethod(this, &MainScreen::offer_unprinted_labels, Qt::QueuedConnection);
}

// Asks once if labels are still unprinted, and passes the answer to settle_unprinted_labels, true
// only for yes. With no unprinted labels nothing is asked.
void MainScreen::offer_unprinted_labels() {
    const auto labels = engine->unprinted_labels();
    if (labels.empty()) return;
    const bool now = ui::dialogs().ask_yes_no(this, ui::BoxIcon::Question, tr_text(current_language, "print"),
                                              tr_text(current_language, "unprinted_labels").arg(labels.size()));
    engine->settle_unprinted_labels(now);
}

// Builds a fresh copy from the members each time, so a change made through use_scale reaches the
// engine only at the next set_options. A scale counts as present whenever its port is non-empty.
send::SendOptions MainScreen::send_options() const {
    send::SendOptions options;
    options.user = username;
    options.public_url = public_url;
    options.offline = offline;
    options.answer_within_ms = answer_within_ms;
    options.typed_weight = scale_settings.typed_weight;
    options.scale = !scale_settings.port.empty();
    options.scale_port = scale_settings.port;
    options.scale_protocol = scale_settings.protocol;
    options.label = label_settings;
    return options;
}

void MainScreen::build_user_frame() {
    user_frame = plain_frame(this);
    auto* row = new QHBoxLayout(user_frame);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(10);
    label_token_online = new QLabel(tr_text(current_language, "token_online"), user_frame);
    label_token_online->setFont(font1);
    label_username = new QLabel(q(username), user_frame);
    label_username->setFont(font1);
    // Plain text format keeps the token from being read as rich text.
    label_username->setTextFormat(Qt::PlainText);
    label_username->setStyleSheet(
        QStringLiteral("QLabel { color: white; background-color: #545454; padding: 2px 5px; }"));
    row->addWidget(label_token_online);
    row->addWidget(label_username);
    row->addStretch(1);
}

void MainScreen::build_entry_frame() {
    entry_frame = plain_frame(this);
    entry_grid = new QGridLayout(entry_frame);
    entry_grid->setContentsMargins(25, 15, 25, 15);
    entry_grid->setHorizontalSpacing(10);
    entry_grid->setVerticalSpacing(10);
    const QString batch = tr_text(current_language, "batch");
    const QString amount = tr_text(current_language, "amount");
    const QString weight = tr_text(current_language, "weight");
    label_batch = form_label(entry_frame, font2, batch);
    label_amount = form_label(entry_frame, font2, amount);
    label_weight = form_label(entry_frame, font2, weight);
    batch_entry = form_entry(entry_frame, font2, batch);
    amount_entry = form_entry(entry_frame, font2, amount);
    weight_entry = form_entry(entry_frame, font2, weight);
    // Column 0 holds the labels and column 1 the entries, in rows 0 to 2. Column 2 takes the
    // read-scale button in row 2 and, later, the description in row 0. Column 3 takes up spare
    // width. Column 4 holds the preview over rows 0 to 2 and the file name in row 3.
    entry_grid->addWidget(label_batch, 0, 0);
    entry_grid->addWidget(batch_entry, 0, 1);
    entry_grid->addWidget(label_amount, 1, 0);
    entry_grid->addWidget(amount_entry, 1, 1);
    entry_grid->addWidget(label_weight, 2, 0);
    entry_grid->addWidget(weight_entry, 2, 1);
    read_scale_button = new QPushButton(tr_text(current_language, "read_scale"), entry_frame);
    read_scale_button->setFont(font2);
    ui::name_for_access(read_scale_button, read_scale_button->text());
    entry_grid->addWidget(read_scale_button, 2, 2, Qt::AlignLeft);
    connect(read_scale_button, &QPushButton::clicked, this, &MainScreen::command_read_scale);
    entry_grid->setColumnStretch(3, 1);

    label_preview = new QLabel(entry_frame);
    // The preview has a fixed 300 by 180 area; show_label scales each label image into it and
    // keeps its proportions.
    label_preview->setFixedSize(300, 180);
    label_preview->setAlignment(Qt::AlignCenter);
    ui::name_for_access(label_preview, tr_text(current_language, "label_preview"));
    label_file_name = new QLabel(entry_frame);
    label_file_name->setTextFormat(Qt::PlainText);
    label_file_name->setFont(font2);
    label_file_name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    entry_grid->addWidget(label_preview, 0, 4, 3, 1, Qt::AlignRight | Qt::AlignTop);
    entry_grid->addWidget(label_file_name, 3, 4, Qt::AlignHCenter | Qt::AlignTop);
}

// Lays out the six command buttons in one row. Under them come the status lines for storing,
// waiting, settled Sends and the printer, each hidden until a handler has something to show.
void MainScreen::build_button_frame() {
    button_frame = plain_frame(this);
    auto* column = new QVBoxLayout(button_frame);
    column->setContentsMargins(30, 20, 30, 20);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    column->addLayout(row);
    // Each button takes its text from the key and uses that text as its accessible name; the
    // stretch added after the last button keeps the row at the left.
    const auto make_button = [this, row](const char* key) {
        auto* button = new QPushButton(tr_text(current_language, key), button_frame);
        ui::name_for_access(button, button->text());
        row->addWidget(button);
        return button;
    };
    send_button = make_button("send");
    refresh_button = make_button("refresh");
    delete_button = make_button("delete");
    search_button = make_button("search");
    reprint_button = make_button("reprint");
    settings_button = make_button("settings");
    row->addStretch(1);
    storing_line = new QLabel(tr_text(current_language, "storing"), button_frame);
    storing_line->setTextFormat(Qt::PlainText);
    storing_line->setFont(font2);
    ui::name_for_access(storing_line, storing_line->text());
    storing_line->hide();
    column->addWidget(storing_line);
    waiting_line = new QLabel(button_frame);
    waiting_line->setTextFormat(Qt::PlainText);
    waiting_line->setFont(font2);
    waiting_line->hide();
    column->addWidget(waiting_line);
    settled_line = new QLabel(button_frame);
    settled_line->setTextFormat(Qt::PlainText);
    settled_line->setFont(font2);
    settled_line->hide();
    column->addWidget(settled_line);
    auto* printer_row = new QHBoxLayout;
    printer_row->setContentsMargins(0, 0, 0, 0);
    printer_row->setSpacing(20);
    printer_line = new QLabel(button_frame);
    printer_line->setTextFormat(Qt::PlainText);
    printer_line->setFont(font2);
    empty_queue_button = new QPushButton(tr_text(current_language, "empty_print_queue"), button_frame);
    ui::name_for_access(empty_queue_button, empty_queue_button->text());
    printer_row->addWidget(printer_line);
    printer_row->addWidget(empty_queue_button);
    printer_row->addStretch(1);
    column->addLayout(printer_row);
    printer_line->hide();
    empty_queue_button->hide();
    connect(empty_queue_button, &QPushButton::clicked, this, [this] { empty_print_queue(); });

    // The second press of a double-click is the same press: it never starts a second Send.
    send_button->installEventFilter(this);
    connect(send_button, &QPushButton::clicked, this, [this] { ui::run_guarded(this, "Send", [this] { command_send(); }); });
    connect(refresh_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Refresh", [this] { command_search(); }); });
    connect(delete_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Delete", [this] { command_delete(); }); });
    connect(search_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Search", [this] { CommandFind(); }); });
    connect(reprint_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Reprint", [this] { command_reprint(); }); });
    connect(settings_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Settings", [this] { command_settings(); }); });
}

bool MainScreen::eventFilter(QObject* watched, QEvent* event) {
    // Only the send button is filtered; every other watched object goes to the base class.
    if (watched != send_button) return QWidget::eventFilter(watched, event);
    // A double-click arrives as press, release, press, double-click, release: the second press
    // (within the desktop's double-click interval of the first) and the double-click start nothing.
    if (event->type() == QEvent::MouseButtonDblClick) return true;
    if (event->type() == QEvent::MouseButtonPress) {
        const quint64 at = static_cast<QMouseEvent*>(event)->timestamp();
        // With a double-click interval of 400 ms, presses at 1000, 1250 and 1500 ms start a Send,
        // are swallowed and start a Send again. The second press comes 250 ms after the first.
        // After the reset, the third has nothing to be compared with. The at >= check keeps an
        // earlier timestamp from wrapping around in the unsigned subtraction.
        const bool second = last_send_press && at >= *last_send_press &&
                            at - *last_send_press < static_cast<quint64>(QApplication::doubleClickInterval());
        if (second) {
            last_send_press.reset();  // a third press starts afresh
            // Returning true keeps the press from the button, so it emits no clicked.
            return true;
        }
        last_send_press = at;
    }
    return QWidget::eventFilter(watched, event);
}

void MainScreen::build_tree_frame() {
    tree_frame = plain_frame(this);
    auto* row = new QHBoxLayout(tree_frame);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(0);
    tree = ui::make_table_view(tree_frame, record_headings(current_language));
    ui::name_for_access(tree, QStringLiteral("Records"));
    scroll_y = new QScrollBar(Qt::Vertical, tree_frame);
    // The vertical bar sits beside the tree inside its frame. The horizontal bar is parented to
    // the window and added to the main layout under the tree frame, so it spans the full width.
    scroll_x = new QScrollBar(Qt::Horizontal, this);
    link_vertical(tree, scroll_y);
    link_horizontal(tree, scroll_x);
    row->addWidget(tree, 1);
    row->addWidget(scroll_y);
}

void MainScreen::show_description(const std::string& description) {
    // The description label is created on first use in row 0, column 2 of the entry grid; later
    // descriptions only replace its text.
    if (!result_label) {
        result_label = new QLabel(entry_frame);
        result_label->setTextFormat(Qt::PlainText);
        keep_default_colours(result_label);
        result_label->setContentsMargins(5, 5, 5, 5);
        entry_grid->addWidget(result_label, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);
    }
    result_label->setText(q(description));
    result_label->show();
}

// Returns the new record id only when the engine stored the weighing on the server at once. A busy
// engine, a Send that goes on asynchronously and every other outcome give no value.
std::optional<long long> MainScreen::command_send() {
    if (engine->busy()) return std::nullopt;
    engine->set_options(send_options());
    const send::SendForm form{batch_entry->text().toStdString(), amount_entry->text().toStdString(),
                              weight_entry->text().toStdString(), weight_from_scale};
    send_reads_scale = false;
    const auto report = engine->start(form);
    // With no immediate report the Send goes on in the engine and the flag stays true. While it is
    // true, show_weight_read and show_reading_failure leave scale_reading_finished to
    // show_send_report, which emits it once at the end.
    if (!report) {
        send_reads_scale = true;
        return std::nullopt;
    }
    return report->outcome == send::SendOutcome::Stored ? report->record_id : std::nullopt;
}

void MainScreen::show_send_report(const send::SendReport& report) {
    using send::SendOutcome;
    switch (report.outcome) {
    case SendOutcome::Busy:
        // Busy returns before the final step, so a refused second Send shows nothing and does not
        // use up the running Send's scale_reading_finished.
        return;
    case SendOutcome::EmptyField:
        ui::show_error(this, QStringLiteral("Error"), QStringLiteral("Fields cannot be empty!"));
        break;
    case SendOutcome::WeightInvalid:
        ui::show_error(this, QStringLiteral("Error"), tr_text(current_language, "weight_invalid"));
        break;
    case SendOutcome::AmountInvalid:
        ui::show_error(this, QStringLiteral("Error"), tr_text(current_language, "amount_invalid"));
        break;
    case SendOutcome::BatchNotFound:
        ui::show_error(this, QStringLiteral("Couldn't find the batch"),
                       QStringLiteral("The batch: '") + q(report.batch) +
                           QStringLiteral("' isn't found please check out and try again."));
        break;
    case SendOutcome::WeightNotAboveTare:
        ui::show_error(this, QStringLiteral("Error"),
                       tr_text(current_language, "weight_not_above_tare").arg(q(report.batch)));
        break;
    case SendOutcome::JournalError:
        // "Nothing was stored" only when that is certain; otherwise the Send is looked up later.
        ui::show_error(this, tr_text(current_language, "journal_title"),
                       tr_text(current_language, report.may_have_stored ? "journal_may_have_stored" : "journal_failed")
                           .arg(q(report.journal_error)));
        break;
    case SendOutcome::BatchNotKnownHere:
        ui::show_error(this, tr_text(current_language, "offline_title"),
                       tr_text(current_language, "batch_not_known_here").arg(q(report.batch)));
        break;
    case SendOutcome::DatabaseError:
        // A weighing that could not be stored is logged and shown, never passed over.
        if (report.store_failure) std::cerr << "Error in Send: " << report.database_error << std::endl;
        // The engine makes requests when the account may: missing now, only the administration program can.
        if (report.missing_table == "requests")
            ui::show_error(this, QStringLiteral("DB Error"),
                           q(db::missing_table_text(*report.missing_table, current_language)));
        else
            ui::show_error(this, QStringLiteral("DB Error"), QStringLiteral("Couldn't do it: ") + q(report.database_error));
        break;
    case SendOutcome::ScaleFailed:
        show_reading_failure(*report.scale_failure);
        break;
    case SendOutcome::Stored:
    case SendOutcome::StoredAtStation:
        // Clearing the field also resets the scale flag, so the next Send cannot reuse this
        // reading.
        if (report.clear_weight) {
            weight_entry->clear();
            weight_from_scale = false;
        }
        if (report.outcome == SendOutcome::StoredAtStation) {
            // The server is away: asking it for the list would only wait for its timeout.
            show_unsent_rows();
            ui::show_warning(this, tr_text(current_language, "offline_title"),
                             tr_text(current_language, "stored_at_station"));
        }
        // insert's second member is true only the first time a batch is added, so this warning
        // appears once per batch for the life of the window.
        if (report.barcode_left_out && barcode_left_out_told.insert(report.batch).second)
            ui::show_warning(this, tr_text(current_language, "label_title"),
                             tr_text(current_language, "barcode_left_out").arg(q(report.batch)));
        // A label error is shown instead of the preview; the preview changes only when a path came
        // back without an error.
        if (report.label_error) {
            ui::show_warning(this, tr_text(current_language, "label_title"),
                             tr_text(current_language, "label_failed") + q(*report.label_error));
        } else if (report.label_path) {
            show_label(*report.label_path);
        }
        break;
    }
    // exchange reads and clears the flag in one step, so the signal goes out once for each Send
    // that was started without an immediate report.
    if (std::exchange(send_reads_scale, false)) emit scale_reading_finished();
}

void MainScreen::show_send_state(send::SendState state) {
    // Sending, reading the scale and editing the weight are disabled in both Reading and Storing;
    // the storing line is visible only in Storing.
    const bool busy = state == send::SendState::Reading || state == send::SendState::Storing;
    storing_line->setVisible(state == send::SendState::Storing);
    send_button->setEnabled(!busy);
    read_scale_button->setEnabled(!busy);
    weight_entry->setEnabled(!busy);
}

void MainScreen::show_weight_read(const QString& weight) {
    weight_entry->setText(weight);
    weight_from_scale = true;
    // Outside a Send the reading ends here, so the signal goes out now; during a Send,
    // show_send_report emits it.
    if (!send_reads_scale) emit scale_reading_finished();
}

void MainScreen::show_reading_failure(const scale::ScaleFailure& failure) {
    // The log gets the English text, while the dialog uses the station's language.
    std::cerr << "Scale: " << failure.english_text().toStdString() << std::endl;
    ui::show_error(this, tr_text(current_language, "scale_title"), scale_failure_text(current_language, failure));
    if (!send_reads_scale) emit scale_reading_finished();
}

void MainScreen::update_waiting_line() {
    QString text = waiting_text(current_language, shown_waiting);
    if (!waiting_reason.isEmpty()) text += QStringLiteral(": ") + waiting_reason;
    waiting_line->setText(text);
    // The line is hidden whenever nothing waits, even if a reason is set; with waiting rows the
    // reason, if any, follows a colon.
    waiting_line->setVisible(shown_waiting > 0);
    ui::name_for_access(waiting_line, waiting_line->text());
}

void MainScreen::show_waiting_reason(const QString& reason) {
    waiting_reason = reason;
    update_waiting_line();
    // The warning appears only in offline mode, only for a non-empty reason, and once per distinct
    // reason for the life of the window. An empty reason still removes the suffix from the line.
    if (reason.isEmpty() || !offline || reasons_told.contains(reason)) return;
    reasons_told << reason;
    std::cerr << "Weighings wait at the station: " << reason.toStdString() << std::endl;
    ui::show_warning(this, tr_text(current_language, "offline_title"), waiting_line->text());
}

void MainScreen::show_waiting(int count) {
    // Going from 2 to 3 waiting adds the new row to the list. Staying at 3 only updates the line.
    // Dropping from 3 to 1 reloads the day list from the server.
    const int before = std::exchange(shown_waiting, count);
    update_waiting_line();
    if (count >= before) {
        // More wait: the server is away, and asking it for the list would only wait for its timeout.
        if (count > before) show_unsent_rows();
        return;
    }
    // Rows were delivered: they show with their ids now.
    reload_day_list();
}

void MainScreen::reload_day_list() {
    // Read on a connection of its own, off the window's thread: the list follows the Sends and
    // the deliveries, and the server may go away meanwhile.
    ++day_list_reads;
    const db::ConnectionSettings settings = db::mysqlcon().settings();
    const LocalDateTime today = clock().now();
    const QPointer<MainScreen> self(this);
    // The thread gets copies of the settings and of today's date, so it reads the day that was
    // current at the call, and it touches no widget. Its result comes back as a queued call on the
    // application object, which runs in the window's thread.
    std::thread([settings, today, self] {
        std::optional<std::vector<db::Row>> rows;
        try {
            db::Connection connection(settings);
            rows = records_of_day(connection, db::Date{today.year, today.month, today.day});
        } catch (const std::exception&) {
            // The rows are stored; the list shows them at the next refresh.
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, rows = std::move(rows)] {
                // The QPointer is null if the window was deleted while the read ran, and then the
                // result is dropped. After a failed read the table keeps its old server rows, but
                // the waiting rows are still redrawn.
                if (!self) return;
                --self->day_list_reads;
                if (rows) ui::fill_table_view(self->tree, *rows);
                self->show_unsent_rows();
            },
            Qt::QueuedConnection);
    }).detach();
}

void MainScreen::show_settled(const send::JournalEntry& entry, bool stored) {
    // The time is formatted HH:MM:SS with zero padding, so 9:05:03 shows as "09:05:03".
    const QString time = QString::asprintf("%02d:%02d:%02d", entry.weighed_at.hour, entry.weighed_at.minute,
                                           entry.weighed_at.second);
    // A weighing that turned out not to be stored is reported on the settled line, without a
    // dialog. One that was stored brings a question about printing its label now.
    if (!stored) {
        settled_line->setText(
            tr_text(current_language, "not_stored_after_all").arg(time, q(entry.batch), q(entry.weight)));
        ui::name_for_access(settled_line, settled_line->text());
        settled_line->show();
        return;
    }
    const bool print = ui::dialogs().ask_yes_no(
        this, ui::BoxIcon::Question, tr_text(current_language, "print"),
        tr_text(current_language, "stored_after_all").arg(time, q(entry.batch), q(entry.weight)));
    if (!print) return;
    try {
        // Label errors are printed to standard output and shown as a warning, as put_out_label
        // does.
        show_label(engine->print_journalled(entry));
    } catch (const std::exception& error) {
        std::cout << "Erro ao gerar etiqueta: " << error.what() << std::endl;
        ui::show_warning(this, tr_text(current_language, "label_title"),
                         tr_text(current_language, "label_failed") + q(error.what()));
    }
}

void MainScreen::show_refused_row(const send::JournalEntry& entry) {
    std::cerr << "A waiting weighing was refused by the database: " << entry.refusal << std::endl;
    ui::show_error(this, QStringLiteral("DB Error"),
                   tr_text(current_language, "waiting_refused").arg(q(entry.batch), q(entry.weight), q(entry.refusal)));
}

void MainScreen::show_print_event(const send::PrintEvent& event) {
    using Kind = send::PrintAttempt::Kind;
    // worth_telling is consulted for every event, not only NotReady ones, and its answer decides
    // only whether a NotReady event brings a dialog.
    const bool told = printer_changes.worth_telling(event.attempt.printer);
    if (event.attempt.kind == Kind::NotReady) {
        // The label waits in the queue, in order, until the printer is ready or the queue is emptied.
        printer_line->setText(printer_waiting_text(current_language, event.attempt.printer.state, event.waiting));
        ui::name_for_access(printer_line, printer_line->text());
        printer_line->show();
        empty_queue_button->show();
        if (told) {
            std::cerr << "Print: the printer at " << event.attempt.printer.address << " is not ready" << std::endl;
            ui::show_warning(this, tr_text(current_language, "print"),
                             printer_state_text(current_language, event.attempt.printer));
        }
        return;
    }
    // Any kind other than NotReady hides the queue controls and emits print_finished; only Failed
    // adds a warning.
    printer_line->hide();
    empty_queue_button->hide();
    if (event.attempt.kind == Kind::Failed) {
        std::cerr << "Print: " << event.attempt.text << std::endl;
        ui::show_warning(this, tr_text(current_language, "print"),
                         tr_text(current_language, "print_failed") + q(event.attempt.text));
    }
    emit print_finished();
}

// Returns the number of labels the engine dropped; the printer line and button are hidden whatever
// that number is.
int MainScreen::empty_print_queue() {
    const int dropped = engine->empty_print_queue();
    printer_line->hide();
    empty_queue_button->hide();
    return dropped;
}

// Unlike reload_day_list, this reads on the shared connection in the window's thread, so a
// database error propagates to the caller, which for the Refresh button is run_guarded.
void MainScreen::command_search() {
    const LocalDateTime today = clock().now();
    const auto rows = records_of_day(db::mysqlcon(), db::Date{today.year, today.month, today.day});
    ui::fill_table_view(tree, rows);
    show_unsent_rows();
}

// Rows with a token in column 0's user data are the waiting rows this method added earlier, and
// removing them first keeps each refresh from stacking duplicates. The loop runs backwards so that
// taking an item out does not shift the indices still to visit.
void MainScreen::show_unsent_rows() {
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i)
        if (!tree->topLevelItem(i)->data(0, Qt::UserRole).toString().isEmpty()) delete tree->takeTopLevelItem(i);
    // Rows that wait at the station follow, without an id until the server gives one.
    for (const send::JournalEntry& entry : engine->unsent_of_date(clock().now())) {
        auto* item = new QTreeWidgetItem;
        // A waiting row gets an empty id, the date followed by a waiting or refused marker, and
        // its token as user data; command_reprint and the next refresh read that token back.
        const QString marker = tr_text(current_language, entry.state == send::EntryState::Refused ? "refused_marker"
                                                                                                   : "waiting_marker");
        const QString cells[] = {QString(), q(entry.user), q(entry.batch), q(entry.weight), q(entry.amount),
                                 q(entry.weighed_at.iso_date()) + QStringLiteral(" (") + marker + QStringLiteral(")")};
        // Cells beyond the tree's column count are skipped, so a narrower table still takes the
        // row.
        for (int column = 0; column < tree->columnCount() && column < static_cast<int>(std::size(cells)); ++column) {
            item->setText(column, cells[column]);
            item->setTextAlignment(column, Qt::AlignCenter);
        }
        item->setData(0, Qt::UserRole, q(entry.token));
        // Italic grey text sets the waiting rows apart from the stored ones.
        QFont italic = tree->font();
        italic.setItalic(true);
        for (int column = 0; column < tree->columnCount(); ++column) {
            item->setFont(column, italic);
            item->setForeground(column, QColor(0x55, 0x55, 0x55));
        }
        tree->addTopLevelItem(item);
    }
}

Delete* MainScreen::command_delete() { return new Delete(this); }

Reprint* MainScreen::command_reprint() {
    // currentItem alone is not enough, since an item can be current without being selected. A
    // selected row with a numeric id is a stored record, and one with a token is a waiting
    // weighing. With neither, or no selected item, the Reprint window opens and is returned.
    if (const QTreeWidgetItem* selected = tree->currentItem(); selected && selected->isSelected()) {
        bool is_number = false;
        const long long id = selected->text(0).toLongLong(&is_number);
        if (is_number) {
            reprint_record(id, this);
            return nullptr;
        }
        if (const QString token = selected->data(0, Qt::UserRole).toString(); !token.isEmpty()) {
            reprint_waiting(token.toStdString());
            return nullptr;
        }
    }
    return new Reprint(this);
}

// Returns false, after a dialog, when the record is missing, has no QR token, or its label cannot
// be made. Otherwise it returns true, even when logging the reprint fails.
bool MainScreen::reprint_record(long long id, QWidget* parent) {
    const auto record = record_by_id(db::mysqlcon(), id);
    if (!record) {
        ui::show_error(parent, QStringLiteral("Error"), tr_text(current_language, "record_not_found").arg(id));
        return false;
    }
    // A label without its token would carry an address that leads nowhere.
    if (!(*record)["qr_token"].is_text() || (*record)["qr_token"].text().empty()) {
        ui::show_error(parent, QStringLiteral("Error"), tr_text(current_language, "record_without_token").arg(id));
        return false;
    }
    std::optional<WeighingDetails> details;
    try {
        details = record_details(db::mysqlcon(), (*record)["qr_token"].text());
    } catch (const db::DbError& error) {
        // A record from before the details were kept, or a table the account cannot read: the plain label.
        std::cerr << "Reprint of record " << id << ": " << error.what() << std::endl;
    }
    // The reprint is logged only after the label has been queued, so a failed label leaves no log
    // entry.
    if (!put_out_label(label_request_for_record(*record, details, public_url, label_settings), parent)) return false;
    try {
        log_reprint(db::mysqlcon(), *record, username);
    } catch (const std::exception& error) {
        // The label is out already; the window only has to say that its trace is missing.
        std::cerr << "Reprint of record " << id << " not logged: " << error.what() << std::endl;
        ui::show_warning(parent, tr_text(current_language, "label_title"),
                         tr_text(current_language, "reprint_not_logged") + q(error.what()));
    }
    return true;
}

bool MainScreen::reprint_waiting(const std::string& token) {
    // Returns false without any message when the token is no longer in the journal.
    const auto entry = engine->journal().by_token(token);
    // Delivered meanwhile: the record has its id now, and its own label is the same.
    if (!entry) return false;
    return put_out_label(label_request(send::weighing_of(*entry), entry->token, public_url, label_settings), this);
}

StationSettings* MainScreen::command_settings() { return new StationSettings(this); }

void MainScreen::use_scale(const ScaleSection& settings) {
    scale_settings = settings;
    scale_reader->set_settings(scale_line_settings(settings));
    // The read button shows only when a scale port is set; the new options reach the engine at
    // once.
    read_scale_button->setVisible(!settings.port.empty());
    // Where labels must carry the scale's own weight, nobody types it.
    weight_entry->setReadOnly(!settings.port.empty() && !settings.typed_weight);
    engine->set_options(send_options());
}

void MainScreen::command_read_scale() {
    engine->set_options(send_options());
    // The result comes back through the weight_read or reading_failed signals, handled by
    // show_weight_read and show_reading_failure.
    engine->read_scale();
}

// Returns true once the label is made, queued and previewed. Any exception is printed, shown as a
// warning over parent and turned into false.
bool MainScreen::put_out_label(const LabelRequest& request, QWidget* parent) {
    engine->set_options(send_options());
    try {
        show_label(engine->make_and_queue_label(request));
        return true;
    } catch (const std::exception& error) {
        std::cout << "Erro ao gerar etiqueta: " << error.what() << std::endl;
        ui::show_warning(parent, tr_text(current_language, "label_title"),
                         tr_text(current_language, "label_failed") + q(error.what()));
        return false;
    }
}

void MainScreen::show_label(const std::string& path) {
    // A path that does not load gives a null pixmap and an empty preview; the file name below
    // shows only the last path component.
    const QPixmap label(QString::fromStdString(path));
    label_preview->setPixmap(label.scaled(label_preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label_file_name->setText(QString::fromStdString(std::filesystem::path(path).filename().string()));
}

FindData* MainScreen::CommandFind() { return new FindData(this); }

}  // namespace tarnvik::station
