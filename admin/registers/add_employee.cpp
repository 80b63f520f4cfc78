/*
 * Binds the employee dialog's three entries by field member name and sends its button to the
 * shared create step, which stores the row.
 */
#include "admin/registers/add_employee.h"

#include "admin/registers/employ_mngr_screen.h"

namespace tarnvik::admin {

AddEmployee::AddEmployee(EmployMngrScreen& app)
    : RegisterAddDialog(app, "AddEmployee"),
      entry_name(entry("entry_name")),
      entry_username(entry("entry_username")),
      entry_password(entry("entry_password")) {
    connect_create(&AddEmployee::add);
}

void AddEmployee::add() { create("add"); }

}  // namespace tarnvik::admin
