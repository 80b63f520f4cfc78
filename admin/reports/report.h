#pragma once

#include "admin/app.h"
#include "admin/reports/report_queries.h"

#include <QWidget>

#include <initializer_list>

#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTreeWidget;

namespace tarnvik::admin {

// The monthly report: one batch's records over a range of dates, their totals,
// and the shipping details the packing list is written from. Its texts are in
// the main window's language at the moment it opens.
class Report : public QWidget {
    Q_OBJECT

public:
    explicit Report(App& app);

    // Filter: lists the selected records.
    void filter_data();
    // Calculate: shows the totals of the same selection.
    void _calculation();
    // Make Packing List: writes the batch's packing list.
    void make_pdf();
    // Export CSV: writes the selected records to a new CSV file.
    void export_csv();
    // Chart: opens a bar chart of the selection's total weight per day.
    void show_chart();

    App& app;

    QGroupBox* filter_frame = nullptr;
    QLineEdit* date_1_entry = nullptr;
    QLineEdit* date_2_entry = nullptr;
    QLineEdit* type_1_entry = nullptr;
    QLineEdit* entry_recipient = nullptr;
    QLineEdit* entry_street = nullptr;
    QLineEdit* entry_city = nullptr;
    QLineEdit* entry_weight = nullptr;
    QWidget* button_frame = nullptr;
    QPushButton* button_filter = nullptr;
    QPushButton* button_calculate = nullptr;
    QPushButton* button_make_packing_list = nullptr;
    QWidget* export_frame = nullptr;
    QPushButton* button_export_csv = nullptr;
    QPushButton* button_chart = nullptr;
    QLabel* weight_label = nullptr;
    QTreeWidget* frame2 = nullptr;
    QScrollBar* scroll_y = nullptr;
    QScrollBar* scroll_x = nullptr;

private:
    QString text(const char* key) const;
    ReportSelection selection() const;
    // False, after the error box, when a date entry is empty.
    bool dates_typed();
    // Shows why when an entry holds a text that cannot be used as typed.
    bool storable(std::initializer_list<const QLineEdit*> entries);
    void build();

    std::string language_;
};

}  // namespace tarnvik::admin
