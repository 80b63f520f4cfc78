#pragma once

#include <QWidget>

#include <string>

class QLabel;
class QPushButton;
class QRadioButton;

namespace tarnvik::admin {

class MainScreen;

// The language dialog, modal to the main window. Its label and buttons are registered for relabelling
// under a tag of its own while it is open.
class SettingsDialog : public QWidget {
    Q_OBJECT

public:
    // `chosen_language` is the code shown chosen when the dialog opens.
    SettingsDialog(MainScreen& app, const std::string& chosen_language);

    void save_and_apply();
    void cancel();
    // The code of the radio button that is chosen.
    std::string chosen_language() const;

    const std::string tag;
    QLabel* label = nullptr;
    QRadioButton* radio_pt = nullptr;
    QRadioButton* radio_en = nullptr;
    QRadioButton* radio_es = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_cancel = nullptr;
    // Only while the database link's certificate goes unchecked (ssl_verify = no).
    QLabel* tls_warning = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    MainScreen& app;
};

}  // namespace tarnvik::admin
