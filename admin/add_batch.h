/*
 * Declares the new-batch dialog, a register add dialog whose three entry pointers are fixed at
 * construction and may be null.
 */
#pragma once

#include "admin/register_add_dialog.h"

namespace tarnvik::admin {

class BatchMngrScreen;

// The new-batch dialog.
class AddBatch : public RegisterAddDialog {
    Q_OBJECT

public:
    explicit AddBatch(BatchMngrScreen& app);

    void register_new_bacth();

    QLineEdit* const entry_batchinfo;
    QLineEdit* const entry_batchnumber;
    QLineEdit* const entry_moreinfos;
};

}  // namespace tarnvik::admin
