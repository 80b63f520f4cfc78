/*
 * Builds the delete-batch dialog as the shared removal dialog named "RemoveBatch".
 */
#include "admin/remove_batch.h"

#include "admin/batch_mngr_screen.h"

namespace tarnvik::admin {

RemoveBatch::RemoveBatch(BatchMngrScreen& app) : RegisterRemoveDialog(app, "RemoveBatch") {}

}  // namespace tarnvik::admin
