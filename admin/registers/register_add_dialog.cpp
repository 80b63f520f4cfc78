/*
 * Builds a form with one labelled entry per field of the register kind, sized to the number of
 * fields, and a single button. In add mode, create checks the typed texts, calls add_to_register
 * and reports the outcome. In edit mode the form is filled from a row with one field locked, and
 * create hands over to save_edit, which calls edit_register. On success an info box is shown and
 * the dialog closes, which deletes it.
 */
#include "admin/registers/register_add_dialog.h"

#include "admin/lang_data.h"
#include "admin/registers/register_window.h"
#include "admin/themed.h"
#include "common/db/schema.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace tarnvik::admin {

namespace {

// Room for the Part's three rows; each further row adds its own height.
constexpr int THREE_ROWS_HEIGHT = 180;
constexpr int FURTHER_ROW_HEIGHT = 44;

}  // namespace

RegisterAddDialog::RegisterAddDialog(RegisterWindow& app, const char* window_name, const db::Row* edited,
                                     std::optional<long long> edited_register)
    : QWidget(&app, Qt::Window), app(app), kind(app.kind), edited_register(edited_register) {
    setAttribute(Qt::WA_DeleteOnClose);
    const std::string& language = app.current_language;
    const QString title = lang_text(language, edited ? kind.edit->title_key : kind.add_key);
    // Example: the batch kind has six fields, so the height is 180 + 44 × 3 = 312; the employee
    // kind's three fields give 180.
    const int height = THREE_ROWS_HEIGHT + FURTHER_ROW_HEIGHT * std::max(0, int(kind.fields.size()) - 3);
    // When the window cannot be set up, the dialog still shows, but empty: labels and entries stay
    // empty, btn_create stays null, and connect_create connects nothing.
    if (!ui::set_up_window(this, window_name, title, 650, height, true)) {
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
    // entries keeps the order of kind.fields; entry(), typed_or_refuse and the edit's field
    // indices all depend on that.
    for (const RegisterField& field : kind.fields) {
        const QString text = field.label_key ? lang_text(language, field.label_key)
                                             : QString::fromUtf8(field.fixed_label);
        QLabel* label = themed_label(text, this);
        QLineEdit* entry =
            themed_entry(field.english_access_name ? lang_text("en", field.label_key) : text, this);
        entry->setObjectName(QString::fromUtf8(field.member));
        entry->setMinimumWidth(320);
        if (field.masked) mask_with_asterisks(entry);
        label->setBuddy(entry);
        form->addWidget(label, row, 0);
        form->addWidget(entry, row, 1, Qt::AlignLeft);
        labels.push_back(label);
        entries.push_back(entry);
        ++row;
    }
    form->setColumnStretch(2, 1);
    layout->addLayout(form);

    if (edited) {
        const std::vector<QString> shown = typed_from_row(kind, *edited);
        for (std::size_t i = 0; i < entries.size() && i < shown.size(); ++i) entries[i]->setText(shown[i]);
        // The fixed field is read-only, and its stored text is kept apart so that save_edit can
        // put it back whatever the entry holds.
        entries.at(kind.edit->fixed_field)->setReadOnly(true);
        fixed_text_ = shown.at(kind.edit->fixed_field);
    }
    btn_create = themed_button(edited ? lang_text(language, "save") : QStringLiteral("Create"), this);
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(20, 10, 20, 10);
    buttons->addWidget(btn_create, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    layout->addStretch(1);
    show();
}

QLineEdit* RegisterAddDialog::entry(const char* member) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (std::strcmp(kind.fields[i].member, member) == 0) return entries[i];
    return nullptr;
}

std::vector<std::string> RegisterAddDialog::typed_or_refuse() {
    std::vector<QString> texts;
    for (const QLineEdit* entry : entries) texts.push_back(entry->text());
    if (const auto problem = typed_text_problem(kind, app.current_language, texts)) {
        ui::show_error(this, QStringLiteral("Error"), *problem);
        // An empty vector is the refusal signal that both callers test for.
        return {};
    }
    std::vector<std::string> typed;
    for (const QString& text : texts) typed.push_back(text.toStdString());
    return typed;
}

void RegisterAddDialog::save_edit() {
    std::vector<std::string> typed = typed_or_refuse();
    if (typed.empty()) return;
    // The fixed field always goes in as it was read from the row, not as the entry shows it.
    typed.at(kind.edit->fixed_field) = fixed_text_.toStdString();
    const std::string& language = app.current_language;
    const EditOutcome outcome = edit_register(db::mysqlcon(), kind, *edited_register, typed, language,
                                              operating_system_account());
    switch (outcome.status) {
    case EditOutcome::Status::Saved: {
        // If the dialog is deleted while the info box is open, the QPointer becomes null and close
        // is skipped.
        QPointer<RegisterAddDialog> self(this);
        ui::show_info(this, QStringLiteral("Completed"), lang_text(language, kind.edit->saved_key));
        if (self) close();
        break;
    }
    case EditOutcome::Status::Refused:
        ui::show_error(this, QStringLiteral("Error"), outcome.refusal);
        break;
    case EditOutcome::Status::NotFound:
        ui::show_error(this, QStringLiteral("Error"),
                       lang_text(language, kind.not_found_key).arg(*edited_register));
        break;
    case EditOutcome::Status::Failed:
        // The error is written to stderr as well as shown in the box.
        std::cerr << "Could not save register " << *edited_register << ": " << outcome.error << std::endl;
        ui::show_error(this, QStringLiteral("Error"),
                       lang_text(language, kind.edit->failure_key) + QString::fromStdString(outcome.error));
        break;
    }
}

void RegisterAddDialog::create(const char* handler) {
    ui::run_guarded(this, handler, [this] {
        // A dialog opened for a row saves that row instead of adding a new one.
        if (edited_register) {
            save_edit();
            return;
        }
        const std::vector<std::string> typed = typed_or_refuse();
        if (typed.empty()) return;
        const AddOutcome outcome = add_to_register(db::mysqlcon(), kind, typed, app.current_language);
        switch (outcome.status) {
        case AddOutcome::Status::Stored: {
            QPointer<RegisterAddDialog> self(this);
            ui::show_info(this, QStringLiteral("Completed"), QStringLiteral("Register successfully"));
            if (self) close();
            break;
        }
        case AddOutcome::Status::Refused:
            ui::show_error(this, QStringLiteral("Error"), outcome.refusal);
            break;
        case AddOutcome::Status::ColumnTooNarrow:
            // The box adds the statement that widens the password column, followed by a semicolon,
            // so that it can be run as shown.
            std::cerr << "Cannot widen users.PASSWORD: " << outcome.error << std::endl;
            ui::show_error(this, QStringLiteral("Error"),
                           lang_text(app.current_language, "users_table_too_narrow") +
                               QLatin1String(db::schema::WIDEN_PASSWORD_COLUMN) + QLatin1Char(';'));
            break;
        case AddOutcome::Status::Failed:
            // Only kinds that define insert_failure_output write to stdout; the text of the box
            // always comes from the kind.
            if (kind.insert_failure_output) std::cout << kind.insert_failure_output(outcome.error) << std::endl;
            ui::show_error(this, QStringLiteral("Error"), kind.insert_failure_box(outcome.error));
            break;
        }
    });
}

}  // namespace tarnvik::admin
