/*
 * Connects the employee register window's three buttons, each run under run_guarded, to listing
 * and to opening the add and remove dialogs. There is no edit button, because EMPLOYEE_REGISTER
 * has no edit section.
 */
#include "admin/registers/employ_mngr_screen.h"

#include "admin/registers/add_employee.h"
#include "admin/registers/remove_employ.h"
#include "common/ui/widgets.h"

namespace tarnvik::admin {

EmployMngrScreen::EmployMngrScreen(App& app) : RegisterWindow(app, EMPLOYEE_REGISTER, "EmployMngrScreen") {
    connect_buttons(&EmployMngrScreen::button_search, &EmployMngrScreen::button_add, &EmployMngrScreen::remove);
}

void EmployMngrScreen::button_search() { list_register("button_search"); }

void EmployMngrScreen::button_add() {
    ui::run_guarded(this, "button_add", [this] { new AddEmployee(*this); });
}

void EmployMngrScreen::remove() {
    ui::run_guarded(this, "remove", [this] { new RemoveEmploy(*this); });
}

}  // namespace tarnvik::admin
