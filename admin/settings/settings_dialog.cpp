/*
 * Builds the language window: a caption, three radio buttons for pt, en and es in one exclusive
 * group, Save and Cancel buttons, and a warning when the database link uses TLS with ssl_verify
 * off. The caption, the buttons and the warning are registered for relabelling under the dialog's
 * own tag, and closeEvent unregisters them however the window closes. Save applies the chosen code
 * to the main screen and to every registered widget, retitles the main window, writes the choice
 * to the configuration and closes. Cancel only closes.
 */
#include "admin/settings/settings_dialog.h"

#include "admin/lang_data.h"
#include "admin/main_screen.h"
#include "admin/themed.h"
#include "admin/translation_registry.h"
#include "common/config.h"
#include "common/db/connection.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <stdexcept>


namespace tarnvik::admin {

namespace {

// Every dialog gets a number no other dialog ever had, so tags of live dialogs never clash.
std::string next_tag() {
    // The counter lives for the whole run and starts at 1 for the first dialog, giving settings_1.
    static unsigned long long dialogs_made = 0;
    return "settings_" + std::to_string(++dialogs_made);
}

}  // namespace

SettingsDialog::SettingsDialog(MainScreen& app, const std::string& chosen_language)
    : QWidget(app.master(), Qt::Window), tag(next_tag()), app(app) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Blocks only the main window: the control windows stay usable meanwhile.
    setWindowModality(Qt::WindowModal);
    // The dialog's own texts use the main screen's current language, which can differ from
    // chosen_language, the code shown as chosen.
    const std::string& language = app.current_language();
    // A database link whose certificate goes unchecked is said wherever settings are seen.
    bool tls_unchecked = false;
    try {
        // When db::mysqlcon() or its settings throw std::logic_error, the dialog opens without the
        // warning.
        const db::ConnectionSettings& database = db::mysqlcon().settings();
        tls_unchecked = database.uses_tls() && !database.ssl_verify;
    } catch (const std::logic_error&) {
    }
    // The window is made taller when the warning line will be added below the buttons.
    ui::set_up_window(this, "open_settings", lang_text(language, "menu_language"), 320, tls_unchecked ? 260 : 200,
                      false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    label = themed_label(lang_text(language, "settings_language"), this);
    layout->addSpacing(10);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    // The choices read the same in every language, so they are not registered.
    auto* choices = new QButtonGroup(this);
    radio_pt = new QRadioButton(QStringLiteral("Português"), this);
    radio_en = new QRadioButton(QStringLiteral("English"), this);
    radio_es = new QRadioButton(QStringLiteral("Español"), this);
    for (QRadioButton* radio : {radio_pt, radio_en, radio_es}) {
        ui::name_for_access(radio, radio->text());
        choices->addButton(radio);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(20, 0, 20, 0);
        row->addWidget(radio, 0, Qt::AlignLeft);
        layout->addLayout(row);
    }
    // Exactly one button ends up checked: pt is chosen for any code other than en and es, an empty
    // one included.
    radio_en->setChecked(chosen_language == "en");
    radio_es->setChecked(chosen_language == "es");
    radio_pt->setChecked(chosen_language != "en" && chosen_language != "es");

    btn_save = themed_button(lang_text(language, "save"), this);
    btn_cancel = themed_button(lang_text(language, "cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(btn_save);
    buttons->addWidget(btn_cancel);
    buttons->addStretch(1);
    layout->addSpacing(15);
    layout->addLayout(buttons);
    layout->addSpacing(15);
    if (tls_unchecked) {
        tls_warning = themed_label(lang_text(language, "settings_tls_unchecked"), this);
        tls_warning->setWordWrap(true);
        ui::name_for_access(tls_warning, tls_warning->text());
        auto* row = new QHBoxLayout;
        row->setContentsMargins(15, 0, 15, 0);
        row->addWidget(tls_warning);
        layout->addLayout(row);
        // Registered under the same tag, so a language change relabels the warning as well.
        register_widget(tls_warning, "settings_tls_unchecked", tag);
    }
    layout->addStretch(1);

    connect(btn_save, &QPushButton::clicked, this, &SettingsDialog::save_and_apply);
    connect(btn_cancel, &QPushButton::clicked, this, &SettingsDialog::cancel);

    register_widget(label, "settings_language", tag);
    register_widget(btn_save, "save", tag);
    register_widget(btn_cancel, "cancel", tag);
    show();
}

std::string SettingsDialog::chosen_language() const {
    if (radio_en->isChecked()) return "en";
    if (radio_es->isChecked()) return "es";
    // pt is returned when neither of the other two buttons is checked.
    return "pt";
}

void SettingsDialog::save_and_apply() {
    ui::run_guarded(this, "save_and_apply", [this] {
        const std::string code = chosen_language();
        // The language is set on the main screen before the relabelling runs. The callback then
        // updates the main screen's menus for the new code.
        app.set_current_language(code);
        apply_translation_to_all(code, [this](const std::string& lang_code) { app.update_menus(lang_code); });
        app.setWindowTitle(lang_text(code, "app_title"));
        // save_config returns a failure text when writing fails. The language stays applied even
        // so, and the dialog closes after the error box.
        if (const auto failure = save_config({{"language", code}}))
            ui::show_error(this, QStringLiteral("Error"),
                           lang_text(code, "settings_not_saved") + QString::fromStdString(*failure));
        close();
    });
}

// Nothing is applied before Save, so closing is enough to discard the choice.
void SettingsDialog::cancel() { close(); }

void SettingsDialog::closeEvent(QCloseEvent* event) {
    // However the dialog goes (Save, Cancel or the title bar), its entries go with it.
    unregister_widgets_by_window(tag);
    QWidget::closeEvent(event);
}

}  // namespace tarnvik::admin
