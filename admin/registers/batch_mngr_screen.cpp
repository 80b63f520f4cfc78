/*
 * Connects the batch register window's buttons to listing, to opening the add and remove dialogs,
 * and to opening the add dialog in edit mode for the selected row. Each handler runs inside
 * run_guarded. Each dialog is created with new, with this window as its parent, and deletes itself
 * when closed.
 */
#include "admin/registers/batch_mngr_screen.h"

#include "admin/registers/add_batch.h"
#include "admin/lang_data.h"
#include "admin/registers/remove_batch.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

namespace tarnvik::admin {

BatchMngrScreen::BatchMngrScreen(App& app) : RegisterWindow(app, BATCH_REGISTER, "BatchMngrScreen") {
    connect_buttons(&BatchMngrScreen::button_search_batch, &BatchMngrScreen::button_add_batch,
                    &BatchMngrScreen::button_remove_bacth);
    // btn_edit is null when the window could not be set up, so the check keeps an empty window
    // from connecting a null button.
    if (btn_edit) connect(btn_edit, &QPushButton::clicked, this, &BatchMngrScreen::button_edit_batch);
}

void BatchMngrScreen::button_search_batch() { list_register("button_search_batch"); }

void BatchMngrScreen::button_add_batch() {
    ui::run_guarded(this, "button_add_batch", [this] { new AddBatch(*this); });
}

void BatchMngrScreen::button_remove_bacth() {
    ui::run_guarded(this, "button_remove_bacth", [this] { new RemoveBatch(*this); });
}

void BatchMngrScreen::button_edit_batch() {
    ui::run_guarded(this, "button_edit_batch", [this] {
        const auto register_number = selected_register();
        // selected_register has already shown its warning when nothing usable is selected.
        if (!register_number) return;
        // The list may be older than the row: the dialog shows what is stored now.
        const auto row = read_register_row(db::mysqlcon(), kind, *register_number);
        if (!row) {
            ui::show_error(this, QStringLiteral("Error"),
                           lang_text(current_language, kind.not_found_key).arg(*register_number));
            return;
        }
        // The row only has to live through the constructor, which copies its values into the
        // entries and keeps none of the row.
        new AddBatch(*this, &*row, *register_number);
    });
}

}  // namespace tarnvik::admin
