#pragma once

#include "admin/registers/register_window.h"

namespace tarnvik::admin {

class App;

// The batch register window.
class BatchMngrScreen : public RegisterWindow {
    Q_OBJECT

public:
    explicit BatchMngrScreen(App& app);

    void button_search_batch();
    void button_add_batch();
    void button_remove_bacth();
    // Opens the new-batch dialog filled with the selected batch, to change all but its number.
    void button_edit_batch();
};

}  // namespace tarnvik::admin
