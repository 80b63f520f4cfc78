/*
 * Builds the delete-employee dialog as the shared removal dialog named "RemoveEmploy".
 */
#include "admin/remove_employ.h"

#include "admin/employ_mngr_screen.h"

namespace tarnvik::admin {

RemoveEmploy::RemoveEmploy(EmployMngrScreen& app) : RegisterRemoveDialog(app, "RemoveEmploy") {}

}  // namespace tarnvik::admin
