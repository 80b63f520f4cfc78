#pragma once

#include "admin/registers/register_remove_dialog.h"

namespace tarnvik::admin {

class BatchMngrScreen;

// The delete-batch dialog; `button_delete` handles its button.
class RemoveBatch : public RegisterRemoveDialog {
    Q_OBJECT

public:
    explicit RemoveBatch(BatchMngrScreen& app);
};

}  // namespace tarnvik::admin
