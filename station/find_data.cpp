/*
 * Builds a non-modal window that lists the weighing records of one typed date and totals their
 * weight. The constructor stacks three frames: a top row with the date entry, the Filter and
 * Calculate buttons and a result label; a fixed 20-pixel spacer; and the records table beside its
 * own vertical scrollbar. Both buttons go through ui::run_guarded. filter_data and _calculation
 * each first check date_typed, then query the database with the raw entry text, and show any
 * std::exception in an error box.
 */
#include "station/find_data.h"

#include "common/config.h"
#include "common/db/connection.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"
#include "station/lang_data.h"
#include "station/main_screen.h"
#include "station/records.h"
#include "station/window_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tarnvik::station {

FindData::FindData(MainScreen* app) : QWidget(app, Qt::Window), language(resolve_language()) {
    setAttribute(Qt::WA_DeleteOnClose);
    ui::set_up_window(this, "FindData", tr_text(language, "filter_title"), 1280, 720, true);
    // One font is shared by the two labels and the entry, and the entry's width below is measured
    // in it.
    const QFont font = ui::font_of(QStringLiteral("Segoe UI"), 10);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    top_frame = new QFrame(this);
    auto* top = new QHBoxLayout(top_frame);
    top->setContentsMargins(20, 20, 20, 20);
    top->setSpacing(0);
    filter_label = new QLabel(tr_text(language, "filter_format"), top_frame);
    filter_label->setFont(font);
    filter_entry = new QLineEdit(top_frame);
    filter_entry->setFont(font);
    filter_entry->setFixedWidth(characters_wide(font, 20));
    ui::name_for_access(filter_entry, filter_label->text());
    filter_button = new QPushButton(tr_text(language, "filter"), top_frame);
    ui::name_for_access(filter_button, filter_button->text());
    calculate_button = new QPushButton(tr_text(language, "calculate"), top_frame);
    ui::name_for_access(calculate_button, calculate_button->text());
    weight_label = new QLabel(tr_text(language, "result"), top_frame);
    weight_label->setFont(font);
    top->addSpacing(10);
    top->addWidget(filter_label);
    top->addSpacing(15);
    top->addWidget(filter_entry);
    top->addSpacing(15);
    top->addWidget(filter_button);
    top->addSpacing(20);
    top->addWidget(calculate_button);
    top->addSpacing(30);
    top->addWidget(weight_label);
    top->addSpacing(20);
    // The trailing stretch keeps the controls packed at the left when the window is widened.
    top->addStretch(1);

    middle_frame = new QFrame(this);
    middle_frame->setFixedHeight(20);

    bottom_frame = new QFrame(this);
    auto* bottom = new QHBoxLayout(bottom_frame);
    bottom->setContentsMargins(10, 10, 10, 10);
    bottom->setSpacing(0);
    tree = ui::make_table_view(bottom_frame, record_headings(language));
    // Only vertical scrolling is offered, through the separate scrollbar linked below.
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui::name_for_access(tree, QStringLiteral("Records"));
    scrollbar = new QScrollBar(Qt::Vertical, bottom_frame);
    link_vertical(tree, scrollbar);
    // A stretch factor of 1 gives the table all spare width, so the scrollbar keeps its own width
    // at the right edge.
    bottom->addWidget(tree, 1);
    bottom->addWidget(scrollbar);

    layout->addWidget(top_frame);
    layout->addWidget(middle_frame);
    // Only the bottom frame stretches, so the top row and the spacer keep their height when the
    // window is resized.
    layout->addWidget(bottom_frame, 1);

    connect(filter_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Filter", [this] { filter_data(); }); });
    connect(calculate_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Calculate", [this] { _calculation(); }); });
    show();
}

bool FindData::date_typed() {
    // Only an empty entry is refused; any other text, whatever its format, goes to the query
    // unchanged.
    if (!filter_entry->text().isEmpty()) return true;
    ui::show_error(this, QStringLiteral("Error"), QStringLiteral("Please enter a date."));
    return false;
}

void FindData::filter_data() {
    if (!date_typed()) return;
    try {
        // If records_of_date throws, fill_table_view is never reached and the table keeps whatever
        // it showed before.
        ui::fill_table_view(tree, records_of_date(db::mysqlcon(), filter_entry->text().toStdString()));
    } catch (const std::exception& error) {
        ui::show_error(this, QStringLiteral("Error"), QString::fromStdString(error.what()));
    }
}

void FindData::_calculation() {
    if (!date_typed()) return;
    try {
        // The label changes only after the sum comes back, so a failed query leaves the previous
        // total on screen.
        weight_label->setText(total_weight_text(weight_sum_of_date(db::mysqlcon(), filter_entry->text().toStdString())));
    } catch (const std::exception& error) {
        ui::show_error(this, QStringLiteral("Error"), QString::fromStdString(error.what()));
    }
}

}  // namespace tarnvik::station
