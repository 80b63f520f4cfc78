/*
 * Implements the batch register window on the shared register window, driven by BATCH_REGISTER,
 * and wires its search, add and remove buttons to their handlers.
 */
#include "admin/batch_mngr_screen.h"

#include "admin/add_batch.h"
#include "admin/remove_batch.h"
#include "common/ui/widgets.h"

namespace tarnvik::admin {

BatchMngrScreen::BatchMngrScreen(App& app) : RegisterWindow(app, BATCH_REGISTER, "BatchMngrScreen") {
    connect_buttons(&BatchMngrScreen::button_search_batch, &BatchMngrScreen::button_add_batch,
                    &BatchMngrScreen::button_remove_bacth);
}

void BatchMngrScreen::button_search_batch() { list_register("button_search_batch"); }

void BatchMngrScreen::button_add_batch() {
    // Each click builds a new dialog, so repeated clicks open several. AddBatch is parented to
    // this window and deletes itself on close.
    ui::run_guarded(this, "button_add_batch", [this] { new AddBatch(*this); });
}

void BatchMngrScreen::button_remove_bacth() {
    ui::run_guarded(this, "button_remove_bacth", [this] { new RemoveBatch(*this); });
}

}  // namespace tarnvik::admin
