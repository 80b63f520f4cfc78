/*
 * Builds the report window: entries for a date range and batch, entries for a packing list's
 * manifest, three buttons and a result table. The filter button lists the matching request rows in
 * the table. The calculate button writes the summed weight and amount into the label above the
 * table. The packing-list button passes the batch and manifest entries to make_pdf. Each action
 * reads the entries as they stand at the click, and the language is fixed once, when the window
 * opens.
 */
#include "admin/report.h"

#include "admin/packing_list.h"
#include "admin/lang_data.h"
#include "admin/themed.h"
#include "common/db/connection.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>


namespace tarnvik::admin {

namespace {

const QString BACKGROUND = QStringLiteral("#f0f0f0");

// The entry's text exactly as typed, untrimmed.
std::string typed(const QLineEdit* entry) { return entry->text().toStdString(); }

}  // namespace

Report::Report(App& owner)
    : QWidget(owner.master(), Qt::Window), app(owner), language_(owner.current_language()) {
    // Closing the window deletes the object, so no pointer to it may be used after it is closed.
    setAttribute(Qt::WA_DeleteOnClose);
    // The widgets and the button connections are made only when set_up_window returns true;
    // otherwise an empty window is shown and no action can run.
    if (ui::set_up_window(this, "Report", text("manage_invoice"), 1280, 720, false, BACKGROUND)) build();
    show();
}

QString Report::text(const char* key) const { return lang_text(language_, key); }

ReportSelection Report::selection() const {
    // The braced list fills the selection's fields in their declared order: start date, end date,
    // batch.
    return {typed(date_1_entry), typed(date_2_entry), typed(type_1_entry)};
}

void Report::build() {
    filter_frame = new QGroupBox(text("filters"), this);
    // The buttons are placed below this frame: it ends at y 370 (20 + 350), and the button frame
    // starts at 390.
    filter_frame->setGeometry(20, 20, 300, 350);
    auto* rows = new QGridLayout(filter_frame);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setVerticalSpacing(10);
    // Column 1, the entries, takes all spare width, so the labels keep their natural size.
    rows->setColumnStretch(1, 1);

    int row = 0;
    // Adds a caption and an entry on the current grid row, gives the entry the caption as its
    // accessible name, and moves to the next row.
    auto add_entry_row = [&](const char* key) {
        const QString caption = text(key);
        rows->addWidget(themed_label(caption, filter_frame), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* entry = new QLineEdit(filter_frame);
        ui::name_for_access(entry, caption);
        rows->addWidget(entry, row, 1);
        ++row;
        return entry;
    };
    date_1_entry = add_entry_row("start_date");
    date_2_entry = add_entry_row("end_date");
    type_1_entry = add_entry_row("batch");
    auto* heading = themed_label(text("information_manifest"), filter_frame);
    heading->setContentsMargins(0, 10, 0, 10);
    // The frame is narrower than some languages' heading: wrap rather than cut it off.
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignCenter);
    // The heading spans both columns and takes a row of its own, between the filter entries and
    // the manifest entries.
    rows->addWidget(heading, row++, 0, 1, 2);
    entry_recipient = add_entry_row("recipient");
    entry_street = add_entry_row("street");
    entry_city = add_entry_row("city_zip");
    entry_weight = add_entry_row("weight");
    // An empty stretching row after the last entry takes the spare height, so the rows stay packed
    // at the frame's top.
    rows->setRowStretch(row, 1);

    button_frame = new QWidget(this);
    ui::set_background(button_frame, BACKGROUND);
    auto* buttons = new QVBoxLayout(button_frame);
    buttons->setContentsMargins(0, 5, 0, 5);
    buttons->setSpacing(10);
    button_filter = themed_button(text("filter"), button_frame);
    button_calculate = themed_button(text("calculate"), button_frame);
    button_make_packing_list = themed_button(text("make_packing_list"), button_frame);
    for (auto* button : {button_filter, button_calculate, button_make_packing_list})
        buttons->addWidget(button);
    // Its height is what the three buttons and their spacing ask for, so nothing is clipped
    // whatever the language's button texts.
    button_frame->setGeometry(20, 390, 300, button_frame->sizeHint().height());
    connect(button_filter, &QPushButton::clicked, this, [this] { filter_data(); });
    connect(button_calculate, &QPushButton::clicked, this, [this] { _calculation(); });
    connect(button_make_packing_list, &QPushButton::clicked, this, [this] { make_pdf(); });

    weight_label = new QLabel(text("total_weight"), this);
    weight_label->setFont(ui::font_of(QStringLiteral("Arial"), 12));
    weight_label->move(350, 30);
    weight_label->adjustSize();

    frame2 = ui::make_table_view(
        this, {text("col_box"), text("col_user"), text("col_batch"), text("col_weight"), text("col_amount")});
    // Fits inside the 1280 by 720 window: the right edge is 350 + 900 = 1250 and the bottom edge
    // is 70 + 600 = 670.
    frame2->setGeometry(350, 70, 900, 600);
    ui::name_for_access(frame2, text("manage_invoice"));
    frame2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    frame2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_y = frame2->verticalScrollBar();
    scroll_x = frame2->horizontalScrollBar();
}

void Report::filter_data() {
    ui::run_guarded(this, "filter_data", [this] {
        // Only the two dates are required; an empty batch still runs the query and matches only
        // rows whose batch is empty. A date of spaces passes this check, and the query then
        // selects nothing for it.
        if (date_1_entry->text().isEmpty() || date_2_entry->text().isEmpty()) {
            ui::show_error(this, QStringLiteral("Error"), QStringLiteral("The fields cannot be empty!"));
            return;
        }
        const auto records = select_report_records(db::mysqlcon(), selection());
        // Cleared before the empty check, so a search that finds nothing leaves an empty table
        // rather than the previous results.
        frame2->clear();
        if (records.empty()) {
            ui::show_warning(this, QStringLiteral("Not Found"),
                             QStringLiteral("Couldn't find. Check infos and try again."));
            return;
        }
        ui::fill_table_view(frame2, records);
    });
}

void Report::_calculation() {
    ui::run_guarded(this, "_calculation", [this] {
        weight_label->setText(QString::fromStdString(report_totals_text(db::mysqlcon(), selection())));
        // The totals text varies in length, so the label is resized to show all of it.
        weight_label->adjustSize();
    });
}

void Report::make_pdf() {
    ui::run_guarded(this, "make_pdf", [this] {
        // The manifest values go in this order: batch, recipient, street, city and zip, weight.
        admin::make_pdf(this, {typed(type_1_entry), typed(entry_recipient), typed(entry_street),
                               typed(entry_city), typed(entry_weight)});
    });
}

}  // namespace tarnvik::admin
