/*
 * Declares the employee register window and the three handlers that its constructor connects to
 * its buttons.
 */
#pragma once

#include "admin/registers/register_window.h"

namespace tarnvik::admin {

class App;

// The employee register window.
class EmployMngrScreen : public RegisterWindow {
    Q_OBJECT

public:
    explicit EmployMngrScreen(App& app);

    void button_search();
    void button_add();
    void remove();
};

}  // namespace tarnvik::admin
