#pragma once

#include <QWidget>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnvik::station {

class MainScreen;

// Removes one weighing record by its id. Not modal; closes itself after a deletion.
class Delete : public QWidget {
    Q_OBJECT
public:
    explicit Delete(MainScreen* app);

    // The Delete button: asks, deletes, reports.
    void CmdDelete();

    std::string language;
    QLabel* text = nullptr;
    QLineEdit* id_entry = nullptr;
    QPushButton* delete_button1 = nullptr;
};

}  // namespace tarnvik::station
