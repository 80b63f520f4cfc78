#pragma once

#include "admin/registers/register_remove_dialog.h"

namespace tarnvik::admin {

class EmployMngrScreen;

// The delete-employee dialog; `button_delete` handles its button.
class RemoveEmploy : public RegisterRemoveDialog {
    Q_OBJECT

public:
    explicit RemoveEmploy(EmployMngrScreen& app);
};

}  // namespace tarnvik::admin
