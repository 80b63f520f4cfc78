/*
 * Builds the delete-employee dialog by giving the shared removal dialog the name "RemoveEmploy".
 */
#include "admin/registers/remove_employ.h"

#include "admin/registers/employ_mngr_screen.h"

namespace tarnvik::admin {

RemoveEmploy::RemoveEmploy(EmployMngrScreen& app) : RegisterRemoveDialog(app, "RemoveEmploy") {}

}  // namespace tarnvik::admin
