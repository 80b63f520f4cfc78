/*
 * Builds the audit-trail window: date, action and operator filters above a list of audit rows.
 * Both the filter button and the CSV export first turn the filter widgets into an AuditFilter,
 * refusing bad input with a box. They then query the database afresh and turn each row into texts
 * through cells_of, so the list and the file show the same cells, with action names translated.
 * The constructor runs the filter once, so the window opens listing every row.
 */
#include "admin/reports/audit_window.h"

#include "admin/reports/csv_export.h"
#include "admin/reports/day_series.h"
#include "admin/lang_data.h"
#include "admin/themed.h"
#include "common/csv.h"
#include "common/db/connection.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <iterator>

namespace tarnvik::admin {

namespace {

const QString BACKGROUND = QStringLiteral("#f0f0f0");

// The stored action names. Each has a text key made of "action_" followed by the name, used both
// for the choice box's items and for translating the action column.
const char* const ACTIONS[] = {"delete",   "reprint",    "close_pallet", "remove_box",
                               "despatch", "create_key", "revoke_key"};

// One heading per column of AUDIT_LIST_COLUMNS, in the same order; there are 11 of each.
const char* const HEADING_KEYS[] = {"audit_col_time",   "audit_col_program", "audit_col_actor", "audit_col_action",
                                    "audit_col_record", "audit_col_token",   "col_user",        "col_batch",
                                    "col_weight",       "col_amount",        "col_date"};

}  // namespace

AuditWindow::AuditWindow(App& owner) : QWidget(owner.master(), Qt::Window), language_(owner.current_language()) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The widgets, the connections and the first listing happen only when set_up_window returns
    // true.
    if (ui::set_up_window(this, "AuditWindow", text("menu_audit_trail"), 1200, 640, true, BACKGROUND)) {
        build();
        filter_rows();
    }
    show();
}

QString AuditWindow::text(const char* key) const { return lang_text(language_, key); }

void AuditWindow::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);
    auto* filters = new QHBoxLayout;
    filters->setSpacing(8);

    // The label's text becomes the field's accessible name, which typed_filter later quotes when
    // it refuses the operator text.
    auto add_labelled = [&](const char* key, QWidget* field) {
        QLabel* label = themed_label(text(key), this);
        label->setBuddy(field);
        ui::name_for_access(field, label->text());
        filters->addWidget(label);
        filters->addWidget(field);
        filters->addSpacing(12);
    };
    auto date_entry = [&] {
        auto* entry = new QLineEdit(this);
        entry->setPlaceholderText(text("date_placeholder"));
        // Wide enough for a date written like the sample "0000-00-00", plus 24 pixels of frame and
        // padding.
        entry->setFixedWidth(entry->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00")) + 24);
        return entry;
    };
    from_entry = date_entry();
    add_labelled("audit_from", from_entry);
    to_entry = date_entry();
    add_labelled("audit_to", to_entry);
    action_choice = new QComboBox(this);
    // Its data is an empty string, which leaves the filter's action empty, so rows with every
    // action pass.
    action_choice->addItem(text("action_all"), QString());
    for (const char* action : ACTIONS)
        action_choice->addItem(text((std::string("action_") + action).c_str()), QString::fromLatin1(action));
    add_labelled("audit_action", action_choice);
    operator_entry = new QLineEdit(this);
    add_labelled("audit_operator", operator_entry);

    button_filter = themed_button(text("filter"), this);
    button_export_csv = themed_button(text("export_csv"), this);
    filters->addWidget(button_filter);
    filters->addWidget(button_export_csv);
    filters->addStretch(1);
    layout->addLayout(filters);

    QStringList headings;
    for (const char* key : HEADING_KEYS) headings << text(key);
    list = ui::make_table_view(this, headings);
    // Every column in view at the window's first size; the token is the widest cell.
    const int widths[] = {140, 75, 80, 95, 65, 265, 75, 95, 65, 65};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column)
        list->setColumnWidth(column, widths[column]);
    ui::name_for_access(list, text("menu_audit_trail"));
    layout->addWidget(list, 1);

    // Return in any of the three entries filters; changing the action choice waits for the button.
    for (QLineEdit* entry : {from_entry, to_entry, operator_entry})
        connect(entry, &QLineEdit::returnPressed, this, &AuditWindow::filter_rows);
    connect(button_filter, &QPushButton::clicked, this, &AuditWindow::filter_rows);
    connect(button_export_csv, &QPushButton::clicked, this, &AuditWindow::export_csv);
}

std::optional<AuditFilter> AuditWindow::typed_filter() {
    AuditFilter filter;
    // Each date entry writes through a pointer to its own member of the filter. An empty entry
    // leaves that member unset, which places no bound on that side.
    for (auto [entry, day] : {std::pair{from_entry, &filter.from}, std::pair{to_entry, &filter.to}}) {
        const std::string typed = entry->text().trimmed().toStdString();
        if (typed.empty()) continue;
        *day = parse_iso_date(typed);
        if (!*day) {
            // A refused filter returns nothing, so the caller stops before querying and the list
            // keeps its previous rows.
            ui::show_error(this, text("error_title"), text("dates_format"));
            return std::nullopt;
        }
    }
    // The operator text is checked untrimmed, before it is trimmed for matching.
    if (!ui::is_storable_text(operator_entry->text())) {
        ui::show_error(this, text("error_title"), text("text_unstorable").arg(operator_entry->accessibleName()));
        return std::nullopt;
    }
    filter.action = action_choice->currentData().toString().toStdString();
    // Trimmed, and then matched whole by select_audit_rows, so a partial operator token finds
    // nothing.
    filter.actor = operator_entry->text().trimmed().toStdString();
    return filter;
}

std::vector<std::string> AuditWindow::headings() const {
    std::vector<std::string> texts;
    for (const char* key : HEADING_KEYS) texts.push_back(text(key).toStdString());
    return texts;
}

std::vector<std::string> AuditWindow::cells_of(const db::Row& row) const {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < row.size(); ++i) {
        std::string cell = csv_cell(row[i]);
        // Replaces a known action name with its translation; an action not in ACTIONS stays as
        // stored.
        if (static_cast<int>(i) == AUDIT_ACTION_COLUMN)
            for (const char* action : ACTIONS)
                if (cell == action) cell = text((std::string("action_") + action).c_str()).toStdString();
        cells.push_back(std::move(cell));
    }
    return cells;
}

void AuditWindow::filter_rows() {
    ui::run_guarded(this, "filter_rows", [this] {
        const auto filter = typed_filter();
        if (!filter) return;
        const auto rows = select_audit_rows(db::mysqlcon(), *filter);
        // Cleared only after the query succeeds, so a refused filter or a failed query leaves the
        // list as it was.
        list->clear();
        // The items are collected first and added to the list in one call.
        QList<QTreeWidgetItem*> items;
        for (const auto& row : rows) {
            auto* item = new QTreeWidgetItem;
            const auto cells = cells_of(row);
            for (std::size_t column = 0; column < cells.size(); ++column) {
                item->setText(static_cast<int>(column), QString::fromStdString(cells[column]));
                item->setTextAlignment(static_cast<int>(column), Qt::AlignCenter);
            }
            items.append(item);
        }
        list->addTopLevelItems(items);
    });
}

void AuditWindow::export_csv() {
    ui::run_guarded(this, "export_csv", [this] {
        const auto filter = typed_filter();
        if (!filter) return;
        // Queries again rather than reading the list, so the file holds what the filter selects
        // now, including rows written since the last listing.
        const auto rows = select_audit_rows(db::mysqlcon(), *filter);
        // With no rows, no file is written; a warning box says so.
        if (rows.empty()) {
            ui::show_warning(this, text("export_csv"), text("nothing_to_export"));
            return;
        }
        std::vector<std::vector<std::string>> cells;
        for (const auto& row : rows) cells.push_back(cells_of(row));
        save_csv(
            this, language_,
            [](const LocalDateTime& moment, int copy) { return audit_csv_file_name(moment, copy); },
            csv::document(headings(), cells));
    });
}

}  // namespace tarnvik::admin
