#pragma once

#include "admin/registers.h"

#include <QPushButton>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;

namespace tarnvik::admin {

class RegisterWindow;

// What the new-employee and new-batch dialogs share: one labelled entry per field
// and a "Create" button. Texts in the register window's `current_language`.
class RegisterAddDialog : public QWidget {
    Q_OBJECT

public:
    RegisterWindow& app;
    const RegisterKind& kind;

    // Top to bottom; empty when the window icon could not be loaded.
    std::vector<QLabel*> labels;
    std::vector<QLineEdit*> entries;
    QPushButton* btn_create = nullptr;

protected:
    RegisterAddDialog(RegisterWindow& app, const char* window_name);

    // The entry of the field that `member` names, or null.
    QLineEdit* entry(const char* member) const;
    template <class Dialog>
    void connect_create(void (Dialog::*handler)()) {
        if (btn_create) connect(btn_create, &QPushButton::clicked, static_cast<Dialog*>(this), handler);
    }
    // Stores what was typed, or says why not.
    void create(const char* handler);
};

}  // namespace tarnvik::admin
