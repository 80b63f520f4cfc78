/*
 * Builds the batch dialog: binds its six entries by field member name from the shared register
 * dialog, and sends the button to the shared create step, which stores or saves the row.
 */
#include "admin/registers/add_batch.h"

#include "admin/registers/batch_mngr_screen.h"

namespace tarnvik::admin {

AddBatch::AddBatch(BatchMngrScreen& app, const db::Row* edited, std::optional<long long> edited_register)
    : RegisterAddDialog(app, "AddBatch", edited, edited_register),
      entry_batchinfo(entry("entry_batchinfo")),
      entry_batchnumber(entry("entry_batchnumber")),
      entry_moreinfos(entry("entry_moreinfos")),
      entry_gtin(entry("entry_gtin")),
      entry_tare(entry("entry_tare")),
      entry_shelf_life(entry("entry_shelf_life")) {
    connect_create(&AddBatch::register_new_bacth);
}

void AddBatch::register_new_bacth() { create("register_new_bacth"); }

}  // namespace tarnvik::admin
