#pragma once

#include "admin/registers/registers.h"

#include <QPushButton>
#include <QWidget>

#include <optional>
#include <string>

class QTreeWidget;

namespace tarnvik::admin {

class App;

// What the employee and batch register windows share: three buttons over a list
// that is filled only on request. Texts in the main window's language.
class RegisterWindow : public QWidget {
    Q_OBJECT

public:
    App& app;
    const RegisterKind& kind;
    // The language read from the settings file when the window opened; its dialogs show it.
    const std::string current_language;

    // All null when the window icon could not be loaded: the window then opens empty.
    QPushButton* btn_view = nullptr;
    QPushButton* btn_add = nullptr;
    QPushButton* btn_remove = nullptr;
    QPushButton* btn_edit = nullptr;  // only for a register whose rows can be edited
    QTreeWidget* tree = nullptr;

protected:
    RegisterWindow(App& app, const RegisterKind& kind, const char* window_name);

    // Lists every row of the register's table.
    void list_register(const char* handler);
    // The register number of the list's selected row, after a box asking for one when
    // none is selected.
    std::optional<long long> selected_register();

    template <class Window>
    void connect_buttons(void (Window::*view)(), void (Window::*add)(), void (Window::*remove)()) {
        if (!btn_view) return;
        auto* window = static_cast<Window*>(this);
        connect(btn_view, &QPushButton::clicked, window, view);
        connect(btn_add, &QPushButton::clicked, window, add);
        connect(btn_remove, &QPushButton::clicked, window, remove);
    }
};

}  // namespace tarnvik::admin
