/*
 * Builds the register window: a row of themed buttons, with a fourth for kinds that can be edited,
 * over a table whose headings come from the kind's column keys. The table stays empty until
 * list_register reads the register and fills it. selected_register reads the first column of the
 * selected row as the register number used by the edit path.
 */
#include "admin/registers/register_window.h"

#include "admin/app.h"
#include "admin/lang_data.h"
#include "admin/themed.h"
#include "common/config.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <iostream>

namespace tarnvik::admin {

namespace {

// Every column as wide as its texts; room left over is shared out, and what does
// not fit is reached with the horizontal bar rather than cut.
void fit_columns(QTreeWidget* tree) {
    const int columns = tree->columnCount();
    int used = 0;
    for (int column = 0; column < columns; ++column) {
        tree->resizeColumnToContents(column);
        // Each column gets 24 pixels of padding beyond its contents.
        tree->setColumnWidth(column, tree->columnWidth(column) + 24);
        used += tree->columnWidth(column);
    }
    // Example: three columns using 400 in a 520-wide viewport leave 120, so each grows by 40;
    // whatever remains from an uneven split is left unused.
    const int spare = tree->viewport()->width() - used;
    if (spare <= 0) return;
    for (int column = 0; column < columns; ++column)
        tree->setColumnWidth(column, tree->columnWidth(column) + spare / columns);
}

}  // namespace

RegisterWindow::RegisterWindow(App& app, const RegisterKind& kind, const char* window_name)
    : QWidget(app.master(), Qt::Window), app(app), kind(kind), current_language(resolve_language()) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The window's own texts use the main window's language, while current_language, resolved at
    // construction, is what its dialogs use; the two can differ.
    const std::string& language = app.current_language();
    if (!ui::set_up_window(this, window_name, lang_text(language, kind.title_key), 650, 550, true)) {
        show();
        return;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(30, 20, 30, 20);
    buttons->setSpacing(20);
    btn_view = themed_button(lang_text(language, kind.list_key), this);
    btn_add = themed_button(lang_text(language, kind.add_key), this);
    btn_remove = themed_button(lang_text(language, kind.delete_key), this);
    buttons->addWidget(btn_view);
    buttons->addWidget(btn_add);
    buttons->addWidget(btn_remove);
    if (kind.edit) {
        btn_edit = themed_button(lang_text(language, kind.edit->button_key), this);
        buttons->addWidget(btn_edit);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    QStringList headings;
    for (const char* key : kind.column_keys) headings << lang_text(language, key);
    tree = ui::make_table_view(this, headings);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui::name_for_access(tree, btn_view->text());
    auto* list = new QVBoxLayout;
    list->setContentsMargins(20, 10, 20, 10);
    list->addWidget(tree);
    layout->addLayout(list, 1);
    show();
}

void RegisterWindow::list_register(const char* handler) {
    ui::run_guarded(this, handler, [this] {
        // The table is cleared before the read, so a failed read leaves it empty rather than
        // showing old rows.
        tree->clear();
        const auto rows = read_register(db::mysqlcon(), kind);
        // The row count is also printed to stdout.
        std::cout << "result " << rows.size() << std::endl;
        ui::fill_table_view(tree, rows);
        fit_columns(tree);
    });
}

std::optional<long long> RegisterWindow::selected_register() {
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    bool number = false;
    // Only the first selected item counts. An empty selection, or text in column 0 that is not a
    // number, leaves number false and leads to the warning. The warning reads kind.edit, so this
    // must only be called for kinds that have an edit section.
    const long long register_number = selected.isEmpty() ? 0 : selected.front()->text(0).toLongLong(&number);
    if (number) return register_number;
    ui::show_warning(this, lang_text(current_language, kind.edit->button_key),
                     lang_text(current_language, kind.edit->select_key));
    return std::nullopt;
}

}  // namespace tarnvik::admin
