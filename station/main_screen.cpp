#include "station/main_screen.h"

#include "common/clock.h"
#include "common/config.h"
#include "common/db/connection.h"
#include "common/desktop.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"
#include "common/uuid.h"
#include "station/delete.h"
#include "station/find_data.h"
#include "station/lang_data.h"
#include "station/records.h"
#include "station/weighing.h"
#include "station/window_parts.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>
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
    entry_grid->setColumnStretch(3, 1);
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
    row->addStretch(1);

    connect(send_button, &QPushButton::clicked, this, [this] { ui::run_guarded(this, "Send", [this] { command_send(); }); });
    connect(refresh_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Refresh", [this] { command_search(); }); });
    connect(delete_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Delete", [this] { command_delete(); }); });
    connect(search_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Search", [this] { CommandFind(); }); });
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
        entry_grid->addWidget(result_label, 0, 2);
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

    const Weighing weighing{username, batch_entry->text().toStdString(), amount_entry->text().toStdString(),
                            weight_entry->text().toStdString(), clock().now()};
    if (has_empty_field(weighing)) {
        ui::show_error(this, QStringLiteral("Error"), QStringLiteral("Fields cannot be empty!"));
        return std::nullopt;
    }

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
        token = make_uuid4();
        id = store_weighing(connection, weighing, token);
    } catch (const db::DbError& error) {
        report_store_failure(error);
        return std::nullopt;
    }

    try {
        command_search();
    } catch (const std::exception&) {
        // The record is stored; the list shows it at the next refresh.
    }

    const LabelRequest request = label_request(weighing, token);
    std::string path;
    try {
        path = make_label(request);
    } catch (const std::exception& error) {
        std::cout << "Erro ao gerar etiqueta: " << error.what() << std::endl;
        return id;
    }
    std::cout << "Etiqueta gerada: " << path << " (URL no QR: " << request.address << ")" << std::endl;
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

FindData* MainScreen::CommandFind() { return new FindData(this); }

}  // namespace tarnvik::station
