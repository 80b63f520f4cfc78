/*
 * Builds the new-batch dialog on the shared register add dialog. It looks up its three entries by
 * field member name and sends Create to the shared store step.
 */
#include "admin/add_batch.h"

#include "admin/batch_mngr_screen.h"

namespace tarnvik::admin {

// The entries are looked up after the base has built its rows. If the base stopped early, entries
// is empty and every pointer here is null.
AddBatch::AddBatch(BatchMngrScreen& app)
    : RegisterAddDialog(app, "AddBatch"),
      entry_batchinfo(entry("entry_batchinfo")),
      entry_batchnumber(entry("entry_batchnumber")),
      entry_moreinfos(entry("entry_moreinfos")) {
    connect_create(&AddBatch::register_new_bacth);
}

// The handler name is passed on to the guarded store step.
void AddBatch::register_new_bacth() { create("register_new_bacth"); }

}  // namespace tarnvik::admin
