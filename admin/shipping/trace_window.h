#pragma once

#include "admin/app.h"
#include "admin/shipping/trace.h"

#include <QWidget>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tarnvik::admin {

// A recall in one step: a batch number, a box's code or a pallet's SSCC traced to its
// boxes, the pallets they are on and the shipments that carried them, and the lot
// written to a CSV file. Texts in the main window's language at the moment it opens.
class TraceWindow : public QWidget {
    Q_OBJECT

public:
    explicit TraceWindow(App& app);

    void run_trace();
    void export_csv();

    QLineEdit* code_entry = nullptr;
    QPushButton* button_trace = nullptr;
    QPushButton* button_export = nullptr;
    QLabel* subject_line = nullptr;
    QLabel* summary_line = nullptr;
    QLabel* withdrawn_line = nullptr;
    QTreeWidget* box_list = nullptr;
    QTreeWidget* pallet_list = nullptr;
    QTreeWidget* shipment_list = nullptr;

private:
    QString text(const char* key) const;
    void build();
    void show_trace();

    std::string language_;
    std::string site_name_;
    shipping::Trace trace_;
    std::string traced_;  // what was typed for the trace shown
};

}  // namespace tarnvik::admin
