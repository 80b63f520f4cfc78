/*
 * Builds the shared add dialog for one register kind: a label and entry for each field of
 * kind.fields, then a Create button. On Create it checks what was typed, stores it through
 * add_to_register and reports the outcome. labels, entries and kind.fields stay aligned by index,
 * and entry() and create() rely on that.
 */
#include "admin/register_add_dialog.h"

#include "admin/lang_data.h"
#include "admin/register_window.h"
#include "admin/themed.h"
#include "common/db/schema.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <cstring>
#include <iostream>

namespace tarnvik::admin {

RegisterAddDialog::RegisterAddDialog(RegisterWindow& app, const char* window_name)
    : QWidget(&app, Qt::Window), app(app), kind(app.kind) {
    setAttribute(Qt::WA_DeleteOnClose);
    const std::string& language = app.current_language;
    // If set-up fails, the dialog is still shown but stays empty. entries stays empty, entry()
    // then returns null and connect_create connects nothing.
    if (!ui::set_up_window(this, window_name, lang_text(language, kind.add_key), 650, 180, true)) {
        show();
        return;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* form = new QGridLayout;
    form->setContentsMargins(25, 15, 25, 15);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(10);
    int row = 0;
    for (const RegisterField& field : kind.fields) {
        const QString text = field.label_key ? lang_text(language, field.label_key)
                                             : QString::fromUtf8(field.fixed_label);
        QLabel* label = themed_label(text, this);
        QLineEdit* entry = themed_entry(text, this);
        // The object name is the field's member name, e.g. "entry_batchinfo".
        entry->setObjectName(QString::fromUtf8(field.member));
        entry->setMinimumWidth(320);
        // Only the display is masked here; hashing a field is add_to_register's job.
        if (field.masked) mask_with_asterisks(entry);
        label->setBuddy(entry);
        form->addWidget(label, row, 0);
        form->addWidget(entry, row, 1, Qt::AlignLeft);
        labels.push_back(label);
        entries.push_back(entry);
        ++row;
    }
    // Column 2 takes all spare width, so labels and entries stay at the left.
    form->setColumnStretch(2, 1);
    layout->addLayout(form);

    btn_create = themed_button(QStringLiteral("Create"), this);
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(20, 10, 20, 10);
    buttons->addWidget(btn_create, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    layout->addStretch(1);
    show();
}

QLineEdit* RegisterAddDialog::entry(const char* member) const {
    // Searches in order and reads kind.fields at the same index, so the first field with that
    // member name wins.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (std::strcmp(kind.fields[i].member, member) == 0) return entries[i];
    return nullptr;
}

void RegisterAddDialog::create(const char* handler) {
    ui::run_guarded(this, handler, [this] {
        std::vector<QString> texts;
        // The texts are collected in entry order, the field order that typed_text_problem and
        // add_to_register index.
        for (const QLineEdit* entry : entries) texts.push_back(entry->text());
        if (const auto problem = typed_text_problem(kind, app.current_language, texts)) {
            ui::show_error(this, QStringLiteral("Error"), *problem);
            return;
        }
        std::vector<std::string> typed;
        // toStdString gives UTF-8, the form add_to_register binds.
        for (const QString& text : texts) typed.push_back(text.toStdString());
        const AddOutcome outcome = add_to_register(db::mysqlcon(), kind, typed);
        switch (outcome.status) {
        case AddOutcome::Status::Stored: {
            // The QPointer lets close() be skipped if the dialog is deleted while the info box is
            // up.
            QPointer<RegisterAddDialog> self(this);
            ui::show_info(this, QStringLiteral("Completed"), QStringLiteral("Register successfully"));
            if (self) close();
            break;
        }
        case AddOutcome::Status::Refused:
            ui::show_error(this, QStringLiteral("Error"), outcome.refusal);
            break;
        case AddOutcome::Status::ColumnTooNarrow:
            std::cerr << "Cannot widen users.PASSWORD: " << outcome.error << std::endl;
            // The box ends with the statement text of db::schema::WIDEN_PASSWORD_COLUMN and a
            // semicolon.
            ui::show_error(this, QStringLiteral("Error"),
                           lang_text(app.current_language, "users_table_too_narrow") +
                               QLatin1String(db::schema::WIDEN_PASSWORD_COLUMN) + QLatin1Char(';'));
            break;
        case AddOutcome::Status::Failed:
            // A line goes to standard output only for kinds with insert_failure_output: the batch
            // register, not the employee one.
            if (kind.insert_failure_output) std::cout << kind.insert_failure_output(outcome.error) << std::endl;
            ui::show_error(this, QStringLiteral("Error"), kind.insert_failure_box(outcome.error));
            break;
        }
    });
}

}  // namespace tarnvik::admin
