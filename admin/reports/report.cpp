/*
 * Builds the report window: a filter panel of entries for the dates, batch and shipping details,
 * two frames of action buttons, a totals label and a results table, all placed at fixed
 * coordinates. Each button runs its action through ui::run_guarded. The actions first check the
 * entries with dates_typed and storable, then build one ReportSelection from the three filter
 * entries and pass it to the query functions over db::mysqlcon(). Results go to the table, the
 * totals label, a CSV file through save_csv, a packing list through admin::make_pdf or a new
 * ChartWindow. The language is read once when the window opens and is used for every text
 * afterwards.
 */
#include "admin/reports/report.h"

#include "admin/reports/chart_window.h"
#include "admin/reports/csv_export.h"
#include "admin/reports/day_series.h"
#include "admin/reports/packing_list.h"
#include "admin/lang_data.h"
#include "admin/themed.h"
#include "common/csv.h"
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

// Shared by the window and both button frames, so the frames blend into the window behind them.
const QString BACKGROUND = QStringLiteral("#f0f0f0");
// A year's days, leap or not: beyond that the bars become too thin to read.
constexpr int CHART_MOST_DAYS = 366;

// Converts the entry's text to a UTF-8 std::string with no trimming, so spaces around a date or
// batch reach the query unchanged.
std::string typed(const QLineEdit* entry) { return entry->text().toStdString(); }

}  // namespace

Report::Report(App& owner)
    : QWidget(owner.master(), Qt::Window), app(owner), language_(owner.current_language()) {
    // Closing the window deletes it, so any pointer kept to it dangles after close.
    setAttribute(Qt::WA_DeleteOnClose);
    // build() runs only when set_up_window returns true; otherwise the window is still shown, but
    // empty, with no buttons that could reach the actions.
    if (ui::set_up_window(this, "Report", text("manage_invoice"), 1280, 720, false, BACKGROUND)) build();
    show();
}

QString Report::text(const char* key) const { return lang_text(language_, key); }

// The braces fill the fields in ReportSelection's declared order: start_date, end_date, then
// batch.
ReportSelection Report::selection() const {
    return {typed(date_1_entry), typed(date_2_entry), typed(type_1_entry)};
}

void Report::build() {
    filter_frame = new QGroupBox(text("filters"), this);
    filter_frame->setGeometry(20, 20, 300, 350);
    auto* rows = new QGridLayout(filter_frame);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setVerticalSpacing(10);
    rows->setColumnStretch(1, 1);

    int row = 0;
    // Each call adds a caption and an entry at the current row and then advances the row, so the
    // order of the calls below is the order on screen. The entry's accessible name is its caption,
    // which storable() quotes in its error.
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
    // row++ gives the heading a row of its own, spanning both columns, so the shipping entries
    // start below it.
    rows->addWidget(heading, row++, 0, 1, 2);
    entry_recipient = add_entry_row("recipient");
    entry_street = add_entry_row("street");
    entry_city = add_entry_row("city_zip");
    entry_weight = add_entry_row("weight");
    // Stretching the row after the last entry pushes all the rows to the top of the frame.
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
    // The height comes from the layout's size hint once the three buttons are in it, so the frame
    // fits them exactly; the export frame is then placed from this frame's bottom.
    button_frame->setGeometry(20, 390, 300, button_frame->sizeHint().height());
    connect(button_filter, &QPushButton::clicked, this, [this] { filter_data(); });
    connect(button_calculate, &QPushButton::clicked, this, [this] { _calculation(); });
    connect(button_make_packing_list, &QPushButton::clicked, this, [this] { make_pdf(); });

    // Beside the three buttons of the packing list, in a frame of their own below them.
    export_frame = new QWidget(this);
    ui::set_background(export_frame, BACKGROUND);
    auto* exports = new QVBoxLayout(export_frame);
    exports->setContentsMargins(0, 5, 0, 5);
    exports->setSpacing(10);
    button_export_csv = themed_button(text("export_csv"), export_frame);
    button_chart = themed_button(text("chart"), export_frame);
    exports->addWidget(button_export_csv);
    exports->addWidget(button_chart);
    // geometry().bottom() is the last pixel row inside the button frame, so adding 1 starts the
    // export frame directly under it with no overlap.
    export_frame->setGeometry(20, button_frame->geometry().bottom() + 1, 300,
                              export_frame->sizeHint().height());
    connect(button_export_csv, &QPushButton::clicked, this, [this] { export_csv(); });
    connect(button_chart, &QPushButton::clicked, this, [this] { show_chart(); });

    weight_label = new QLabel(text("total_weight"), this);
    weight_label->setFont(ui::font_of(QStringLiteral("Arial"), 12));
    weight_label->move(350, 30);
    // The label is in no layout, so it must size itself to its text; _calculation repeats this
    // after each new totals text.
    weight_label->adjustSize();

    frame2 = ui::make_table_view(
        this, {text("col_box"), text("col_user"), text("col_batch"), text("col_weight"), text("col_amount")});
    frame2->setGeometry(350, 70, 900, 600);
    ui::name_for_access(frame2, text("manage_invoice"));
    frame2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    frame2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_y = frame2->verticalScrollBar();
    scroll_x = frame2->horizontalScrollBar();
}

namespace {

// Used by filter, export and chart when a query returns no rows. Its texts are fixed English, not
// taken from the language data.
void show_not_found(QWidget* parent) {
    ui::show_warning(parent, QStringLiteral("Not Found"),
                     QStringLiteral("Couldn't find. Check infos and try again."));
}

}  // namespace

// A control character or half an emoji would be cut or changed on the page, or
// searched for as "?".
bool Report::storable(std::initializer_list<const QLineEdit*> entries) {
    // Stops at the first entry that fails, so only one error box shows, naming that entry by its
    // accessible name.
    for (const QLineEdit* entry : entries) {
        if (ui::is_storable_text(entry->text())) continue;
        ui::show_error(this, text("error_title"), text("text_unstorable").arg(entry->accessibleName()));
        return false;
    }
    return true;
}

bool Report::dates_typed() {
    // Only emptiness is checked here. The date format is left to the database's CAST checks or,
    // for the chart, to parse_iso_date.
    if (!date_1_entry->text().isEmpty() && !date_2_entry->text().isEmpty()) return true;
    ui::show_error(this, QStringLiteral("Error"), QStringLiteral("The fields cannot be empty!"));
    return false;
}

void Report::filter_data() {
    ui::run_guarded(this, "filter_data", [this] {
        // Only the batch entry is checked for storable text; the date entries go to the query as
        // typed.
        if (!dates_typed() || !storable({type_1_entry})) return;
        const auto records = select_report_records(db::mysqlcon(), selection());
        // The table is cleared before the empty check, so a search that finds nothing leaves an
        // empty table rather than the previous results.
        frame2->clear();
        if (records.empty()) {
            show_not_found(this);
            return;
        }
        ui::fill_table_view(frame2, records);
    });
}

// Dates are not required here. A range the database cannot read selects nothing, and totals_text
// then shows the NULL sums as None.
void Report::_calculation() {
    ui::run_guarded(this, "_calculation", [this] {
        if (!storable({type_1_entry})) return;
        weight_label->setText(QString::fromStdString(report_totals_text(db::mysqlcon(), selection())));
        weight_label->adjustSize();
    });
}

void Report::make_pdf() {
    ui::run_guarded(this, "make_pdf", [this] {
        // Checks the batch and the four shipping entries, all of which go into the packing list;
        // the dates are not used for it.
        if (!storable({type_1_entry, entry_recipient, entry_street, entry_city, entry_weight})) return;
        admin::make_pdf(this, {typed(type_1_entry), typed(entry_recipient), typed(entry_street),
                               typed(entry_city), typed(entry_weight)});
    });
}

void Report::export_csv() {
    ui::run_guarded(this, "export_csv", [this] {
        if (!dates_typed() || !storable({type_1_entry})) return;
        // The selection is read once and kept, so the file name uses the same batch as the query
        // even if the entry is edited while the folder dialog is open.
        const ReportSelection selected = selection();
        const auto records = select_export_records(db::mysqlcon(), selected);
        if (records.empty()) {
            show_not_found(this);
            return;
        }
        std::vector<std::string> header;
        // These fourteen captions must match the fourteen record columns below one for one, in the
        // same order. Adding a column means adding to both lists.
        for (const char* key : {"col_box", "col_user", "col_batch", "col_weight", "col_amount", "col_date",
                                "col_qr_token", "col_gross", "col_tare", "col_net", "col_source", "col_gtin",
                                "col_serial", "col_best_before"})
            header.push_back(text(key).toStdString());
        std::vector<std::vector<std::string>> rows;
        for (const auto& record : records) {
            std::vector<std::string> cells;
            // These are the column names and aliases of the export queries, so they must follow
            // any change to SELECT_EXPORT and SELECT_EXPORT_WITHOUT_DETAILS.
            for (const char* column : {"id", "Users", "batch", "weight", "Amount", "date", "qr_token", "gross",
                                       "tare", "net", "source", "gtin", "serial", "best_before"})
                cells.push_back(csv_cell(record[column]));
            rows.push_back(std::move(cells));
        }
        // save_csv supplies the moment and the copy number; the kept batch is added here, so each
        // file name carries the selected batch.
        const auto name_of = [&](const LocalDateTime& moment, int copy) {
            return report_csv_file_name(selected.batch, moment, copy);
        };
        save_csv(this, language_, name_of, csv::document(header, rows));
    });
}

void Report::show_chart() {
    ui::run_guarded(this, "show_chart", [this] {
        if (!dates_typed() || !storable({type_1_entry})) return;
        const ReportSelection selected = selection();
        // Unlike the other actions, this one requires both dates to parse as ISO dates before
        // anything is queried. The day range and the series need real dates.
        const auto first = parse_iso_date(selected.start_date);
        const auto last = parse_iso_date(selected.end_date);
        if (!first || !last) {
            ui::show_error(this, text("error_title"), text("dates_format"));
            return;
        }
        // A range over the limit, as days_from_to counts it, is refused before the database is
        // asked.
        if (days_from_to(*first, *last) > CHART_MOST_DAYS) {
            ui::show_error(this, text("error_title"), text("chart_too_many_days").arg(CHART_MOST_DAYS));
            return;
        }
        const auto sums = select_daily_weights(db::mysqlcon(), selected);
        if (sums.empty()) {
            show_not_found(this);
            return;
        }
        new ChartWindow(this, language_, selected.batch, daily_weight_series(*first, *last, sums));
    });
}

}  // namespace tarnvik::admin
