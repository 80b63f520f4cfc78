#pragma once

#include "admin/app.h"

#include <QMainWindow>

#include <string>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

namespace tarnvik::admin {

// The administration program's main window: it owns every window it opens and
// follows a change of language at once.
class MainScreen : public QMainWindow, public App {
    Q_OBJECT

public:
    // Throws std::runtime_error when the window icon cannot be loaded.
    explicit MainScreen(QWidget* parent = nullptr);

    QWidget* master() override { return this; }
    const std::string& current_language() const override { return current_language_; }
    void set_current_language(const std::string& lang_code) { current_language_ = lang_code; }

    void create_menu_bar();
    void update_menus(const std::string& lang_code);

    void open_employ_manager();
    void open_window_batch();
    void open_window_report();
    // `pref` is the language to preselect; empty for the current one.
    void open_settings(const std::string& pref = {});
    void show_about();
    void open_server();
    void open_audit_trail();
    void open_pallets();
    void open_shipments();
    void open_partners();
    void open_trace();

    QLabel* title_lbl = nullptr;
    QPushButton* btn_employ_manager = nullptr;
    QPushButton* btn_batch_manager = nullptr;
    QPushButton* btn_check = nullptr;

    QMenuBar* menubar = nullptr;
    QMenu* settings_menu = nullptr;
    QMenu* language_menu = nullptr;
    QMenu* server_menu = nullptr;
    QMenu* records_menu = nullptr;
    QMenu* help_menu = nullptr;
    QMenu* shipping_menu = nullptr;
    QAction* language_open_action = nullptr;
    QAction* server_setting_action = nullptr;
    QAction* about_action = nullptr;
    QAction* audit_trail_action = nullptr;
    QAction* pallets_action = nullptr;
    QAction* shipments_action = nullptr;
    QAction* partners_action = nullptr;
    QAction* trace_action = nullptr;

private:
    std::string current_language_;
};

// At start-up: each bad value of tarnvik.conf, once, with its line, in a
// "Settings" box in `language` (and on standard error); the defaults stand in.
void report_site_settings(const std::string& language);

}  // namespace tarnvik::admin
