#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnvik::station {

class MainScreen;

// The sign-in window. Its texts are the same whatever the language setting.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(QWidget* parent = nullptr);

    // The SIGN IN button. On success this window closes and the main window opens
    // for the typed token; that window is returned.
    MainScreen* login();

    QLabel* heading = nullptr;
    QLineEdit* entry_username = nullptr;
    QLineEdit* entry_password = nullptr;
    QPushButton* btn_login = nullptr;
    QLabel* footer = nullptr;
};

}  // namespace tarnvik::station
