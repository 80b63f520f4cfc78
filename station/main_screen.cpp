#include "station/main_screen.h"

#include "common/clock.h"
#include "common/config.h"
#include "common/db/connection.h"
#include "common/desktop.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"
#include "station/delete.h"
#include "station/find_data.h"
#include "station/lang_data.h"
#include "station/printing/label_printer.h"
#include "station/records.h"
#include "station/reprint.h"
#include "station/scale/scale_reader.h"
#include "station/scale_link.h"
#include "station/station_settings.h"
#include "station/weighing.h"
#include "station/window_parts.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <utility>
#include <iostream>

namespace tarnvik::station {

namespace {

QFrame* plain_frame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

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

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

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
    connect(scale_reader, &scale::ScaleReader::weight_read, this, &MainScreen::scale_answered);
    connect(scale_reader, &scale::ScaleReader::reading_failed, this, &MainScreen::scale_failed);
    use_scale(site.scale);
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

void MainScreen::build_button_frame() {
    button_frame = plain_frame(this);
    auto* row = new QHBoxLayout(button_frame);
    row->setContentsMargins(30, 20, 30, 20);
    row->setSpacing(20);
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

void MainScreen::build_tree_frame() {
    tree_frame = plain_frame(this);
    auto* row = new QHBoxLayout(tree_frame);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(0);
    tree = ui::make_table_view(tree_frame, record_headings(current_language));
    ui::name_for_access(tree, QStringLiteral("Records"));
    scroll_y = new QScrollBar(Qt::Vertical, tree_frame);
    scroll_x = new QScrollBar(Qt::Horizontal, this);
    link_vertical(tree, scroll_y);
    link_horizontal(tree, scroll_x);
    row->addWidget(tree, 1);
    row->addWidget(scroll_y);
}

void MainScreen::show_description(const std::string& description) {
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

void MainScreen::report_store_failure(const std::exception& error) {
    std::cerr << "Error in Send: " << error.what() << std::endl;
    ui::show_db_error(this, error);
}

std::optional<long long> MainScreen::command_send() {
    db::Connection& connection = db::mysqlcon();
    try {
        create_requests_table(connection);
    } catch (const db::DbError& error) {
        report_store_failure(error);
        return std::nullopt;
    }

    Weighing weighing{username, batch_entry->text().toStdString(), amount_entry->text().toStdString(),
                      weight_entry->text().toStdString(), clock().now()};
    if (weighing.weight.empty() && !scale_settings.port.empty() && !weighing.batch.empty() &&
        !weighing.amount.empty()) {
        send_after_reading = true;
        command_read_scale();
        return std::nullopt;
    }
    if (has_empty_field(weighing)) {
        ui::show_error(this, QStringLiteral("Error"), QStringLiteral("Fields cannot be empty!"));
        return std::nullopt;
    }
    // A weight that is not a number would add nothing to every total.
    const auto weight = stored_weight(weighing.weight);
    if (!weight) {
        ui::show_error(this, QStringLiteral("Error"), tr_text(current_language, "weight_invalid"));
        return std::nullopt;
    }
    const auto amount = stored_amount(weighing.amount);
    if (!amount) {
        ui::show_error(this, QStringLiteral("Error"), tr_text(current_language, "amount_invalid"));
        return std::nullopt;
    }
    weighing.weight = *weight;
    weighing.amount = *amount;

    try {
        if (!batch_registered(connection, weighing.batch)) {
            ui::show_error(this, QStringLiteral("Couldn't find the batch"),
                           QStringLiteral("The batch: '") + q(weighing.batch) +
                               QStringLiteral("' isn't found please check out and try again."));
            return std::nullopt;
        }
    } catch (const db::DbError& error) {
        ui::show_db_error(this, error);
        return std::nullopt;
    }

    std::string token;
    long long id = 0;
    try {
        if (const auto description = batch_description(connection, weighing.batch)) show_description(*description);
        token = send_tokens.token_for(weighing);
        id = send_tokens.store(connection, weighing, token);
    } catch (const db::DbError& error) {
        report_store_failure(error);
        return std::nullopt;
    }

    try {
        command_search();
    } catch (const std::exception&) {
        // The record is stored; the list shows it at the next refresh.
    }

    const LabelRequest request = label_request(weighing, token, public_url);
    std::string path;
    try {
        path = make_label(request);
    } catch (const std::exception& error) {
        report_label_failure(error, this);
        return id;
    }
    std::cout << "Etiqueta gerada: " << path << " (URL no QR: " << request.address << ")" << std::endl;
    put_out_label(path);
    if (desktop().is_windows()) {
        try {
            desktop().open_file(std::filesystem::absolute(path).string());
        } catch (const std::exception&) {
            // The label is written; a viewer that will not start changes nothing.
        }
    }
    return id;
}

void MainScreen::command_search() {
    const LocalDateTime today = clock().now();
    const auto rows = records_of_day(db::mysqlcon(), db::Date{today.year, today.month, today.day});
    ui::fill_table_view(tree, rows);
}

Delete* MainScreen::command_delete() { return new Delete(this); }

Reprint* MainScreen::command_reprint() {
    if (const QTreeWidgetItem* selected = tree->currentItem(); selected && selected->isSelected()) {
        bool is_number = false;
        const long long id = selected->text(0).toLongLong(&is_number);
        if (is_number) {
            reprint_record(id, this);
            return nullptr;
        }
    }
    return new Reprint(this);
}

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
    const LabelRequest request = label_request_for_record(*record, public_url);
    std::string path;
    try {
        path = make_label(request);
    } catch (const std::exception& error) {
        report_label_failure(error, parent);
        return false;
    }
    std::cout << "Etiqueta gerada: " << path << " (URL no QR: " << request.address << ")" << std::endl;
    put_out_label(path);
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

StationSettings* MainScreen::command_settings() { return new StationSettings(this); }

void MainScreen::use_scale(const ScaleSection& settings) {
    scale_settings = settings;
    scale_reader->set_settings(scale_line_settings(settings));
    read_scale_button->setVisible(!settings.port.empty());
}

void MainScreen::command_read_scale() {
    if (scale_settings.port.empty()) return;
    read_scale_button->setEnabled(false);
    scale_reader->read_stable_weight();
}

void MainScreen::scale_answered(double kilograms) {
    read_scale_button->setEnabled(true);
    weight_entry->setText(QString::fromStdString(scale::format_kilograms(kilograms)));
    if (std::exchange(send_after_reading, false)) ui::run_guarded(this, "Send", [this] { command_send(); });
    emit scale_reading_finished();
}

void MainScreen::scale_failed(const scale::ScaleFailure& failure) {
    read_scale_button->setEnabled(true);
    send_after_reading = false;
    std::cerr << "Scale: " << failure.english_text().toStdString() << std::endl;
    ui::show_error(this, tr_text(current_language, "scale_title"), scale_failure_text(current_language, failure));
    emit scale_reading_finished();
}

void MainScreen::report_label_failure(const std::exception& error, QWidget* parent) {
    std::cout << "Erro ao gerar etiqueta: " << error.what() << std::endl;
    ui::show_warning(parent, tr_text(current_language, "label_title"),
                     tr_text(current_language, "label_failed") + q(error.what()));
}

void MainScreen::put_out_label(const std::string& path) {
    const QPixmap label(QString::fromStdString(path));
    label_preview->setPixmap(label.scaled(label_preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label_file_name->setText(QString::fromStdString(std::filesystem::path(path).filename().string()));
    if (label_settings.print) print_in_background(path);
}

void MainScreen::print_in_background(const std::string& path) {
    const printing::PrintSettings settings{label_settings.printer, label_settings.copies};
    const QString title = tr_text(current_language, "print");
    const QString failure_text = tr_text(current_language, "print_failed");
    const QPointer<MainScreen> window(this);
    // The printer or the scheduler may take seconds to answer; the window never waits for it.
    QThreadPool::globalInstance()->start([settings, path, title, failure_text, window] {
        std::optional<std::string> failure;
        try {
            printing::print_label(settings, path);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        QMetaObject::invokeMethod(
            qApp,
            [failure, title, failure_text, window] {
                if (failure) {
                    std::cerr << "Print: " << *failure << std::endl;
                    ui::show_warning(window, title, failure_text + q(*failure));
                }
                if (window) emit window->print_finished();
            },
            Qt::QueuedConnection);
    });
}

FindData* MainScreen::CommandFind() { return new FindData(this); }

}  // namespace tarnvik::station
