/*
 * Lets the user type or scan a code, runs shipping::trace on it, and lays out the result as a
 * subject line, a summary, a count of withdrawn boxes and three lists of boxes, pallets and
 * shipments. The typed text and the last result are kept in traced_ and trace_, and show_trace
 * draws only from these two. export_csv repeats the trace on the same text before it writes, so
 * the file and the window show the same result. Every action runs inside ui::run_guarded, which
 * receives any exception it throws.
 */
#include "admin/shipping/trace_window.h"

#include "admin/lang_data.h"
#include "admin/shipping/list_rows.h"
#include "admin/reports/csv_export.h"
#include "admin/themed.h"
#include "common/csv.h"
#include "common/db/connection.h"
#include "common/site_settings.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <iterator>

namespace tarnvik::admin {

namespace {

const QString BACKGROUND = QStringLiteral("#f0f0f0");

const char* const BOX_HEADINGS[] = {"col_token",  "col_batch", "col_gtin",        "col_serial", "col_net_kg",
                                    "col_packed", "col_best_before", "col_sscc", "col_withdrawn"};
const char* const PALLET_HEADINGS[] = {"col_pallet_number", "col_sscc", "col_boxes", "col_state", "col_shipment"};
const char* const SHIPMENT_HEADINGS[] = {"col_shipment", "despatch_date", "recipient", "city_zip", "recipient_gln",
                                         "order_number"};

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TraceWindow::TraceWindow(App& owner) : QWidget(owner.master(), Qt::Window), language_(owner.current_language()) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The site name is read once, when the window opens, and fills the site column of every CSV
    // row.
    site_name_ = load_site_settings().settings.gs1.company_name;
    if (ui::set_up_window(this, "TraceWindow", text("menu_trace"), 1150, 720, true, BACKGROUND)) build();
    show();
}

QString TraceWindow::text(const char* key) const { return lang_text(language_, key); }

void TraceWindow::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* controls = new QHBoxLayout;
    QLabel* code_label = themed_label(text("trace_code"), this);
    code_entry = new QLineEdit(this);
    code_label->setBuddy(code_entry);
    ui::name_for_access(code_entry, code_label->text());
    button_trace = themed_button(text("btn_trace"), this);
    button_export = themed_button(text("export_csv"), this);
    controls->addWidget(code_label);
    controls->addWidget(code_entry, 1);
    controls->addWidget(button_trace);
    controls->addWidget(button_export);
    layout->addLayout(controls);

    subject_line = themed_label(QString(), this);
    summary_line = themed_label(QString(), this);
    withdrawn_line = themed_label(QString(), this);
    for (QLabel* line : {subject_line, summary_line, withdrawn_line}) {
        line->setTextFormat(Qt::PlainText);  // a typed code is shown as typed
        line->setWordWrap(true);
        layout->addWidget(line);
    }

    // Each list gets its title as a label above it and as its accessible name. The stretch values
    // give the box list three parts of the spare height for each one part given to the other
    // lists.
    auto add_list = [&](const char* title_key, const auto& headings, int stretch) {
        layout->addWidget(themed_label(text(title_key), this));
        QTreeWidget* list = ui::make_table_view(this, shipping::headings_of(language_, headings));
        ui::name_for_access(list, text(title_key));
        layout->addWidget(list, stretch);
        return list;
    };
    box_list = add_list("col_boxes", BOX_HEADINGS, 3);
    // Every column in view at the window's first size; the token is the widest cell.
    const int widths[] = {290, 60, 120, 60, 65, 90, 90, 160};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column)
        box_list->setColumnWidth(column, widths[column]);
    pallet_list = add_list("menu_pallets", PALLET_HEADINGS, 1);
    pallet_list->setColumnWidth(1, 190);
    shipment_list = add_list("menu_shipments", SHIPMENT_HEADINGS, 1);
    shipment_list->setColumnWidth(2, 220);
    shipment_list->setColumnWidth(3, 200);

    connect(code_entry, &QLineEdit::returnPressed, this, &TraceWindow::run_trace);
    connect(button_trace, &QPushButton::clicked, this, &TraceWindow::run_trace);
    connect(button_export, &QPushButton::clicked, this, &TraceWindow::export_csv);
}

void TraceWindow::run_trace() {
    ui::run_guarded(this, "trace", [this] {
        // The text is kept untrimmed: trace does its own trimming, and show_trace trims it only
        // for display.
        traced_ = code_entry->text().toStdString();
        trace_ = shipping::trace(db::mysqlcon(), traced_);
        show_trace();
    });
}

void TraceWindow::show_trace() {
    // Every list and line except the subject line is cleared first, so a trace that finds nothing
    // leaves no rows from the one before. Each case of the switch sets the subject line itself.
    box_list->clear();
    pallet_list->clear();
    shipment_list->clear();
    summary_line->clear();
    withdrawn_line->clear();
    const QString typed = QString::fromStdString(traced_).trimmed();
    switch (trace_.kind) {
        case shipping::TraceKind::nothing:
            // Blank input and input that named nothing get different messages, and the lists stay
            // empty.
            subject_line->setText(typed.isEmpty() ? text("trace_empty") : text("trace_nothing").arg(typed));
            return;
        case shipping::TraceKind::batch: subject_line->setText(text("trace_batch").arg(q(trace_.subject))); break;
        case shipping::TraceKind::box: subject_line->setText(text("trace_box").arg(q(trace_.subject))); break;
        case shipping::TraceKind::pallet: subject_line->setText(text("trace_pallet").arg(q(trace_.subject))); break;
    }
    const QString kilograms = q(shipping::kilograms_text(trace_.net_grams()));
    // One standing box takes the singular text with the weight alone. Any other count, zero
    // included, takes the plural text with the count and the weight. Withdrawn boxes count toward
    // neither.
    summary_line->setText(trace_.counted_boxes() == 1 ? text("box_summary_one").arg(kilograms)
                                                      : text("boxes_summary").arg(trace_.counted_boxes()).arg(kilograms));
    if (trace_.withdrawn_boxes() > 0) withdrawn_line->setText(text("trace_withdrawn").arg(trace_.withdrawn_boxes()));

    QList<QTreeWidgetItem*> boxes;
    for (const auto& box : trace_.boxes) {
        // The SSCC comes from this trace's own pallet list; a box on no pallet shows an empty
        // cell.
        const shipping::TracedPallet* pallet = box.pallet_id ? trace_.pallet(*box.pallet_id) : nullptr;
        auto* item = shipping::row_item({q(box.token), q(box.batch), q(box.gtin), q(box.serial), q(box.net_kg), q(box.packed),
                               q(box.best_before), pallet ? q(pallet->sscc) : QString(), q(box.withdrawn_on)});
        // A withdrawn box stays in the list, with every column greyed.
        if (!box.withdrawn_on.empty())
            for (int column = 0; column < item->columnCount(); ++column) item->setForeground(column, QBrush(Qt::gray));
        boxes.append(item);
    }
    box_list->addTopLevelItems(boxes);
    for (const auto& pallet : trace_.pallets)
        pallet_list->addTopLevelItem(shipping::row_item({QString::number(pallet.id), q(pallet.sscc), QString::number(pallet.boxes),
                                               text(shipping::pallet_state_key(pallet.state).c_str()),
                                               pallet.shipment_id ? QString::number(*pallet.shipment_id) : QString()}));
    for (const auto& shipment : trace_.shipments)
        shipment_list->addTopLevelItem(shipping::row_item({QString::number(shipment.id), q(shipment.despatch_date),
                                                 q(shipment.recipient), q(shipment.city), q(shipment.gln),
                                                 q(shipment.order_number)}));
}

void TraceWindow::export_csv() {
    ui::run_guarded(this, "export_csv", [this] {
        // The file holds what the database holds now, not what the window showed earlier.
        if (trace_.kind != shipping::TraceKind::nothing) {
            // The trace is repeated only when one is already shown. If the repeat now finds
            // nothing, it falls into the warning below.
            trace_ = shipping::trace(db::mysqlcon(), traced_);
            show_trace();
        }
        if (trace_.kind == shipping::TraceKind::nothing) {
            // With nothing traced yet, or nothing found, the user gets a warning and no file is
            // written.
            ui::show_warning(this, text("export_csv"), text("trace_first"));
            return;
        }
        std::vector<std::string> header;
        // The header is written in the window's language, one cell for each key of
        // TRACE_CSV_HEADINGS.
        for (const char* key : shipping::TRACE_CSV_HEADINGS) header.push_back(text(key).toStdString());
        // The file name is built from the subject of the repeated trace, not from the text as
        // typed.
        const std::string subject = trace_.subject;
        save_csv(
            this, language_,
            [&](const LocalDateTime& moment, int copy) { return shipping::trace_csv_file_name(subject, moment, copy); },
            csv::document(header, shipping::trace_csv_rows(trace_, site_name_)));
    });
}

}  // namespace tarnvik::admin
