#pragma once

#include "admin/app.h"
#include "admin/reports/audit_queries.h"

#include <QWidget>

#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tarnvik::admin {

// Who deleted or reprinted which weighing record, newest first, narrowed by dates,
// action and operator, and written out as CSV. Its texts are in the main window's
// language at the moment it opens.
class AuditWindow : public QWidget {
    Q_OBJECT

public:
    explicit AuditWindow(App& app);

    // Filter: lists the rows that pass the filters.
    void filter_rows();
    // Export CSV: writes the rows that pass the filters to a new file.
    void export_csv();

    QLineEdit* from_entry = nullptr;
    QLineEdit* to_entry = nullptr;
    QComboBox* action_choice = nullptr;
    QLineEdit* operator_entry = nullptr;
    QPushButton* button_filter = nullptr;
    QPushButton* button_export_csv = nullptr;
    QTreeWidget* list = nullptr;

private:
    QString text(const char* key) const;
    void build();
    // The filter as typed; nothing, after an error box, when a date is not YYYY-MM-DD.
    std::optional<AuditFilter> typed_filter();
    std::vector<std::string> headings() const;
    // The cell texts of one row as the list shows them.
    std::vector<std::string> cells_of(const db::Row& row) const;

    std::string language_;
};

}  // namespace tarnvik::admin
