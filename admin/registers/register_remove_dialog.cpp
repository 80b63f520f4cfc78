/*
 * Builds a small window with a prompt, a register-number entry and a delete button. On a click it
 * asks for confirmation, parses the number, deletes through delete_from_register and reports the
 * result. The dialog deletes itself when it closes.
 */
#include "admin/registers/register_remove_dialog.h"

#include "admin/lang_data.h"
#include "admin/registers/register_window.h"
#include "common/id_text.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>


namespace tarnvik::admin {

RegisterRemoveDialog::RegisterRemoveDialog(RegisterWindow& app, const char* window_name)
    : QWidget(&app, Qt::Window), app(app), kind(app.kind) {
    setAttribute(Qt::WA_DeleteOnClose);
    const std::string& language = app.current_language;
    const QString title = lang_text(language, kind.delete_key);
    // When setup fails, label, entry_id and btn_delete stay null and no click is connected.
    if (!ui::set_up_window(this, window_name, title, 650, 100, true)) {
        show();
        return;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(4);
    label = new QLabel(lang_text(language, kind.delete_message_key), this);
    ui::name_for_access(label, label->text());
    entry_id = new QLineEdit(this);
    entry_id->setObjectName(QStringLiteral("entry_id"));
    entry_id->setMinimumWidth(160);
    ui::name_for_access(entry_id, label->text());
    label->setBuddy(entry_id);
    btn_delete = new QPushButton(title, this);
    ui::name_for_access(btn_delete, title);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addWidget(entry_id, 0, Qt::AlignHCenter);
    layout->addWidget(btn_delete, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(btn_delete, &QPushButton::clicked, this, &RegisterRemoveDialog::button_delete);
    show();
}

void RegisterRemoveDialog::button_delete() {
    ui::run_guarded(this, "button_delete", [this] {
        const std::string& language = app.current_language;
        // Answering no stops before anything is parsed or deleted.
        if (!ui::dialogs().ask_yes_no(this, ui::BoxIcon::Warning, lang_text(language, kind.delete_key),
                                      lang_text(language, kind.delete_ask_key)))
            return;
        long long register_number = 0;
        try {
            // parse_id throws BadId for text it cannot read as a register number; that is turned
            // into an error box here.
            register_number = parse_id(entry_id->text());
        } catch (const BadId&) {
            ui::show_error(this, QStringLiteral("Error"), lang_text(language, "register_number_invalid"));
            return;
        }
        // false means no row had this register number; the number is shown in the message.
        if (!delete_from_register(db::mysqlcon(), kind, register_number)) {
            ui::show_error(this, QStringLiteral("Error"), lang_text(language, kind.not_found_key).arg(register_number));
            return;
        }
        // Guards the close in case the dialog is deleted while the info box is open.
        QPointer<RegisterRemoveDialog> self(this);
        ui::show_info(this, QStringLiteral("Completed"), lang_text(language, kind.delete_confirmation_key));
        if (self) close();
    });
}

}  // namespace tarnvik::admin
