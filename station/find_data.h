#pragma once

#include <QWidget>

#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTreeWidget;

namespace tarnvik::station {

class MainScreen;

// Lists the weighing records of any one date and totals their weight.
class FindData : public QWidget {
    Q_OBJECT
public:
    explicit FindData(MainScreen* app);

    // The Filter button: lists the records of the typed date.
    void filter_data();
    // The Calculate button: shows the weight total of the typed date.
    void _calculation();

    std::string language;
    QFrame* top_frame = nullptr;
    QFrame* middle_frame = nullptr;
    QFrame* bottom_frame = nullptr;
    QLabel* filter_label = nullptr;
    QLineEdit* filter_entry = nullptr;
    QPushButton* filter_button = nullptr;
    QPushButton* calculate_button = nullptr;
    QLabel* weight_label = nullptr;
    QTreeWidget* tree = nullptr;
    QScrollBar* scrollbar = nullptr;

private:
    // False, after telling the user, when no date was typed.
    bool date_typed();
};

}  // namespace tarnvik::station
