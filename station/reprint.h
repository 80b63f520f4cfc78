#pragma once

#include <QWidget>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnvik::station {

class MainScreen;

// Asks for the id of the record whose label is made again, when the day list has
// no record selected. Not modal; closes itself once the label is made.
class Reprint : public QWidget {
    Q_OBJECT
public:
    explicit Reprint(MainScreen* app);

    // The Print button: reads the id and has the main window make the label again.
    void command_print();

    std::string language;
    QLabel* text = nullptr;
    QLineEdit* id_entry = nullptr;
    QPushButton* print_button = nullptr;

private:
    MainScreen* app;
};

}  // namespace tarnvik::station
