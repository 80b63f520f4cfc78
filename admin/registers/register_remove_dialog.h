#pragma once

#include "admin/registers/registers.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnvik::admin {

class RegisterWindow;

// What the delete-employee and delete-batch dialogs share: a register number and a
// delete button, in plain widgets. Texts in the register window's `current_language`.
class RegisterRemoveDialog : public QWidget {
    Q_OBJECT

public:
    RegisterWindow& app;
    const RegisterKind& kind;

    // Asks, deletes the rows with the typed register number and confirms.
    void button_delete();

    // All null when the window icon could not be loaded.
    QLabel* label = nullptr;
    QLineEdit* entry_id = nullptr;
    QPushButton* btn_delete = nullptr;

protected:
    RegisterRemoveDialog(RegisterWindow& app, const char* window_name);
};

}  // namespace tarnvik::admin
