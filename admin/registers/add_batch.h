#pragma once

#include "admin/registers/register_add_dialog.h"

namespace tarnvik::admin {

class BatchMngrScreen;

// The new-batch dialog; given a batch's row, the dialog that edits it.
class AddBatch : public RegisterAddDialog {
    Q_OBJECT

public:
    explicit AddBatch(BatchMngrScreen& app, const db::Row* edited = nullptr,
                      std::optional<long long> edited_register = std::nullopt);

    void register_new_bacth();

    QLineEdit* const entry_batchinfo;
    QLineEdit* const entry_batchnumber;
    QLineEdit* const entry_moreinfos;
    QLineEdit* const entry_gtin;
    QLineEdit* const entry_tare;
    QLineEdit* const entry_shelf_life;
};

}  // namespace tarnvik::admin
