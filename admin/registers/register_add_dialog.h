#pragma once

#include "admin/registers/registers.h"

#include <QPushButton>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;

namespace tarnvik::admin {

class RegisterWindow;

// What the new-employee and new-batch dialogs share: one labelled entry per field
// and a "Create" button. Texts in the register window's `current_language`. Opened to
// edit a row, it shows the row, one field read-only, and its button saves the row.
class RegisterAddDialog : public QWidget {
    Q_OBJECT

public:
    RegisterWindow& app;
    const RegisterKind& kind;

    // Top to bottom; empty when the window icon could not be loaded.
    std::vector<QLabel*> labels;
    std::vector<QLineEdit*> entries;
    QPushButton* btn_create = nullptr;
    // The register number of the row being edited; nothing for a new row.
    const std::optional<long long> edited_register;

protected:
    // `edited`: the row to edit, every column.
    RegisterAddDialog(RegisterWindow& app, const char* window_name, const db::Row* edited = nullptr,
                      std::optional<long long> edited_register = std::nullopt);

    // The entry of the field that `member` names, or null.
    QLineEdit* entry(const char* member) const;
    template <class Dialog>
    void connect_create(void (Dialog::*handler)()) {
        if (btn_create) connect(btn_create, &QPushButton::clicked, static_cast<Dialog*>(this), handler);
    }
    // Stores what was typed, or says why not.
    void create(const char* handler);

private:
    std::vector<std::string> typed_or_refuse();
    void save_edit();

    QString fixed_text_;  // the edited row's fixed field as stored
};

}  // namespace tarnvik::admin
