/*
 * Builds the administration main window: a menu bar with settings, records, shipping and help
 * cascades, a welcome label and three buttons. Each button and most menu actions open their window
 * inside ui::run_guarded, passing this window as the App. The interface language is read once at
 * construction into current_language_, and all translated texts come from lang_text in that
 * language. The label and buttons are registered with their text keys under "main", while
 * update_menus relabels the cascades and their translated actions. report_site_settings is a free
 * start-up helper that reports bad site settings.
 */
#include "admin/main_screen.h"

#include "admin/reports/audit_window.h"
#include "admin/registers/batch_mngr_screen.h"
#include "admin/registers/employ_mngr_screen.h"
#include "admin/lang_data.h"
#include "admin/reports/report.h"
#include "admin/settings/settings_dialog.h"
#include "admin/shipping/pallets_window.h"
#include "admin/shipping/partners_window.h"
#include "admin/shipping/shipments_window.h"
#include "admin/shipping/trace_window.h"
#include "admin/themed.h"
#include "admin/translation_registry.h"
#include "admin/verification/qr_server_control.h"
#include "common/config.h"
#include "common/site_settings.h"
#include "common/ui/dialogs.h"
#include "common/ui/startup.h"
#include "common/ui/widgets.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace tarnvik::admin {

// current_language_ is set in the initializer list, before the body's first lang_text call needs
// it.
MainScreen::MainScreen(QWidget* parent) : QMainWindow(parent), current_language_(resolve_language()) {
    // Closing the main window takes every window it owns with it.
    setAttribute(Qt::WA_DeleteOnClose);
    ui::set_window_frame(this, lang_text(current_language_, "app_title"), 800, 600, true);
    // The message names the icon file; main catches this exception and exits.
    if (!ui::set_window_icon(this))
        throw std::runtime_error("cannot load the window icon " + ui::WINDOW_ICON_FILE.toStdString());

    create_menu_bar();

    // The frame is parented to this window and carries the layout, so both are deleted with it.
    auto* frame = new QWidget(this);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    title_lbl = themed_label(lang_text(current_language_, "welcome"), frame);
    title_lbl->setFont(ui::font_of(QStringLiteral("Segoe UI"), 18, true));
    layout->addSpacing(20);
    layout->addWidget(title_lbl, 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    btn_employ_manager = themed_button(lang_text(current_language_, "btn_employees"), frame);
    btn_batch_manager = themed_button(lang_text(current_language_, "btn_batch"), frame);
    btn_check = themed_button(lang_text(current_language_, "btn_report"), frame);
    // Each button gets 10 pixels above and below, so neighbouring buttons sit 20 apart. The
    // stretch added after the loop holds them all near the top.
    for (QPushButton* button : {btn_employ_manager, btn_batch_manager, btn_check}) {
        layout->addSpacing(10);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        layout->addSpacing(10);
    }
    layout->addStretch(1);
    setCentralWidget(frame);

    connect(btn_employ_manager, &QPushButton::clicked, this, &MainScreen::open_employ_manager);
    connect(btn_batch_manager, &QPushButton::clicked, this, &MainScreen::open_window_batch);
    connect(btn_check, &QPushButton::clicked, this, &MainScreen::open_window_report);

    // Each widget is registered with the same key that gave it its first text.
    register_widget(title_lbl, "welcome", "main");
    register_widget(btn_employ_manager, "btn_employees", "main");
    register_widget(btn_batch_manager, "btn_batch", "main");
    register_widget(btn_check, "btn_report", "main");
}

void MainScreen::create_menu_bar() {
    // Every menu is parented to the menu bar or to the settings cascade, so all of them go with
    // the window.
    menubar = new QMenuBar(this);
    settings_menu = new QMenu(lang_text(current_language_, "menu_settings"), menubar);
    records_menu = new QMenu(lang_text(current_language_, "menu_records"), menubar);
    help_menu = new QMenu(lang_text(current_language_, "menu_help"), menubar);
    shipping_menu = new QMenu(lang_text(current_language_, "menu_shipping"), menubar);
    language_menu = new QMenu(lang_text(current_language_, "menu_language"), settings_menu);
    // The "Server" cascade, its action and "About" keep fixed English texts, and update_menus
    // never touches them.
    server_menu = new QMenu(QStringLiteral("Server"), settings_menu);

    menubar->addMenu(settings_menu);
    menubar->addMenu(records_menu);
    menubar->addMenu(shipping_menu);
    menubar->addMenu(help_menu);
    settings_menu->addMenu(language_menu);
    settings_menu->addMenu(server_menu);

    // The entry keeps the language of start-up: only the cascades are relabelled.
    language_open_action = language_menu->addAction(lang_text(current_language_, "sub_menu_language"));
    // This action always asks to preselect "pt"; open_settings uses that only if is_language_code
    // accepts it.
    connect(language_open_action, &QAction::triggered, this, [this] { open_settings("pt"); });
    server_setting_action = server_menu->addAction(QStringLiteral("Server Setting"));
    connect(server_setting_action, &QAction::triggered, this, &MainScreen::open_server);
    about_action = help_menu->addAction(QStringLiteral("About"));
    connect(about_action, &QAction::triggered, this, &MainScreen::show_about);
    audit_trail_action = records_menu->addAction(lang_text(current_language_, "menu_audit_trail"));
    connect(audit_trail_action, &QAction::triggered, this, &MainScreen::open_audit_trail);
    pallets_action = shipping_menu->addAction(lang_text(current_language_, "menu_pallets"));
    connect(pallets_action, &QAction::triggered, this, &MainScreen::open_pallets);
    shipments_action = shipping_menu->addAction(lang_text(current_language_, "menu_shipments"));
    connect(shipments_action, &QAction::triggered, this, &MainScreen::open_shipments);
    trace_action = shipping_menu->addAction(lang_text(current_language_, "menu_trace"));
    connect(trace_action, &QAction::triggered, this, &MainScreen::open_trace);
    partners_action = shipping_menu->addAction(lang_text(current_language_, "menu_partners"));
    connect(partners_action, &QAction::triggered, this, &MainScreen::open_partners);

    // setMenuBar gives the bar to this window.
    setMenuBar(menubar);
}

// An unknown code leaves every title as it was. This only relabels the menus; current_language_
// changes only through set_current_language.
void MainScreen::update_menus(const std::string& lang_code) {
    if (!LANG_DATA.contains(lang_code)) return;
    settings_menu->setTitle(lang_text(lang_code, "menu_settings"));
    help_menu->setTitle(lang_text(lang_code, "menu_help"));
    language_menu->setTitle(lang_text(lang_code, "menu_language"));
    records_menu->setTitle(lang_text(lang_code, "menu_records"));
    audit_trail_action->setText(lang_text(lang_code, "menu_audit_trail"));
    shipping_menu->setTitle(lang_text(lang_code, "menu_shipping"));
    pallets_action->setText(lang_text(lang_code, "menu_pallets"));
    shipments_action->setText(lang_text(lang_code, "menu_shipments"));
    trace_action->setText(lang_text(lang_code, "menu_trace"));
    partners_action->setText(lang_text(lang_code, "menu_partners"));
}

void MainScreen::open_employ_manager() {
    // Each call builds a new window, so repeated clicks open several of them.
    ui::run_guarded(this, "open_employ_manager", [this] { new EmployMngrScreen(*this); });
}

void MainScreen::open_window_batch() {
    ui::run_guarded(this, "open_window_batch", [this] { new BatchMngrScreen(*this); });
}

void MainScreen::open_window_report() {
    ui::run_guarded(this, "open_window_report", [this] { new Report(*this); });
}

void MainScreen::open_audit_trail() {
    ui::run_guarded(this, "open_audit_trail", [this] { new AuditWindow(*this); });
}

void MainScreen::open_pallets() {
    ui::run_guarded(this, "open_pallets", [this] { new PalletsWindow(*this); });
}

void MainScreen::open_shipments() {
    ui::run_guarded(this, "open_shipments", [this] { new ShipmentsWindow(*this); });
}

void MainScreen::open_partners() {
    ui::run_guarded(this, "open_partners", [this] { new PartnersWindow(*this); });
}

void MainScreen::open_trace() {
    ui::run_guarded(this, "open_trace", [this] { new TraceWindow(*this); });
}

void MainScreen::open_settings(const std::string& pref) {
    ui::run_guarded(this, "open_settings", [&] {
        // The current language is preselected whenever is_language_code rejects pref.
        new SettingsDialog(*this, is_language_code(pref) ? pref : current_language_);
    });
}

void MainScreen::show_about() {
    // A fixed, untranslated text.
    ui::show_info(this, QStringLiteral("About"), QStringLiteral("Oxmarel System\nversion/build: 5.1"));
}

void MainScreen::open_server() {
    // The server control gets the configured service options and the current language, but no
    // parent window.
    ui::run_guarded(this, "open_server", [this] { verify::open_server_control(verify::configured_service_options(), current_language_); });
}

void report_site_settings(const std::string& language) {
    // The site settings are loaded afresh, and only their problems are reported, under a title in
    // the given language.
    ui::report_setting_problems(load_site_settings().problems, lang_text(language, "site_settings_title"));
}

}  // namespace tarnvik::admin
