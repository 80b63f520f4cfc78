/*
 * Declares the employee dialog: three entries taken from the register's field list, and the
 * handler connected to its button.
 */
#pragma once

#include "admin/registers/register_add_dialog.h"

namespace tarnvik::admin {

class EmployMngrScreen;

// The new-employee dialog.
class AddEmployee : public RegisterAddDialog {
    Q_OBJECT

public:
    explicit AddEmployee(EmployMngrScreen& app);

    void add();

    QLineEdit* const entry_name;
    QLineEdit* const entry_username;
    QLineEdit* const entry_password;
};

}  // namespace tarnvik::admin
