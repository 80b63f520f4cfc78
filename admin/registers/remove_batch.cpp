/*
 * Builds the delete-batch dialog by giving the shared removal dialog the name "RemoveBatch".
 */
#include "admin/registers/remove_batch.h"

#include "admin/registers/batch_mngr_screen.h"

namespace tarnvik::admin {

RemoveBatch::RemoveBatch(BatchMngrScreen& app) : RegisterRemoveDialog(app, "RemoveBatch") {}

}  // namespace tarnvik::admin
