/*
 * Window for trading-partner keys: a form creates a key through shipping::create_key, and a list
 * shows every key from db::list_partner_keys with its scope, creation and revocation times. The
 * text of a new key is shown once, in a KeyShownBox, after the list is read again. The form is
 * cleared only when the key was made, so a refused entry can be corrected. Revoking acts on the
 * selected row after a yes/no question and reads the list again whatever the outcome.
 */
#include "admin/shipping/partners_window.h"

#include "admin/lang_data.h"
#include "admin/registers/registers.h"
#include "admin/shipping/list_rows.h"
#include "admin/shipping/pallets.h"
#include "admin/shipping/partners.h"
#include "admin/themed.h"
#include "common/db/connection.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <iterator>

namespace tarnvik::admin {

namespace {

const QString BACKGROUND = QStringLiteral("#f0f0f0");

const char* const HEADINGS[] = {"col_name", "col_gln", "col_scope", "col_created", "col_revoked"};

// Any scope other than all_events is named as the GLN scope.
const char* scope_key(db::PartnerScope scope) {
    return scope == db::PartnerScope::all_events ? "scope_all" : "scope_gln";
}

}  // namespace

PartnersWindow::PartnersWindow(App& owner) : QWidget(owner.master(), Qt::Window), language_(owner.current_language()) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The form and list are built and read only when ui::set_up_window returns true; the window is
    // shown either way.
    if (ui::set_up_window(this, "PartnersWindow", text("menu_partners"), 960, 560, true, BACKGROUND)) {
        build();
        refresh();
    }
    show();
}

QString PartnersWindow::text(const char* key) const { return lang_text(language_, key); }

void PartnersWindow::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* form = new QFormLayout;
    // Each label is its field's buddy and gives the field its accessible name, which create_key
    // uses in its unstorable-text message.
    auto add_field = [&](const char* key, QWidget* field) {
        QLabel* label = themed_label(text(key), this);
        label->setBuddy(field);
        ui::name_for_access(field, label->text());
        form->addRow(label, field);
    };
    name_entry = new QLineEdit(this);
    add_field("partner_name", name_entry);
    gln_entry = new QLineEdit(this);
    add_field("partner_gln", gln_entry);
    scope_choice = new QComboBox(this);
    // Each choice carries its scope as an int, cast back to db::PartnerScope in create_key.
    scope_choice->addItem(text("scope_all"), static_cast<int>(db::PartnerScope::all_events));
    scope_choice->addItem(text("scope_gln"), static_cast<int>(db::PartnerScope::shipped_to_gln));
    add_field("partner_scope", scope_choice);
    layout->addLayout(form);

    button_create = themed_button(text("btn_create_key"), this);
    layout->addWidget(button_create, 0, Qt::AlignLeft);

    key_list = ui::make_table_view(this, shipping::headings_of(language_, HEADINGS));
    // Widths for the first four columns only; the revoked column is left unsized.
    const int widths[] = {220, 120, 200, 165};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column)
        key_list->setColumnWidth(column, widths[column]);
    ui::name_for_access(key_list, text("menu_partners"));
    layout->addWidget(key_list, 1);

    button_revoke = themed_button(text("btn_revoke_key"), this);
    layout->addWidget(button_revoke, 0, Qt::AlignRight);

    connect(button_create, &QPushButton::clicked, this, &PartnersWindow::create_key);
    connect(button_revoke, &QPushButton::clicked, this, &PartnersWindow::revoke_key);
}

void PartnersWindow::refresh() {
    key_list->clear();
    for (const auto& row : db::list_partner_keys(db::mysqlcon())) {
        auto* item = shipping::row_item(QStringList{
            QString::fromStdString(row.partner.name), QString::fromStdString(row.partner.gln),
            text(scope_key(row.partner.scope)), QString::fromStdString(row.created_at),
            QString::fromStdString(row.revoked_at)});
        // Column 0 keeps the id that selected_key returns and revoke_key receives; column 1 keeps
        // whether the key is unrevoked.
        item->setData(0, Qt::UserRole, row.partner.id);
        item->setData(1, Qt::UserRole, row.revoked_at.empty());
        key_list->addTopLevelItem(item);
    }
}

std::optional<long long> PartnersWindow::selected_key() const {
    const auto items = key_list->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    return items.front()->data(0, Qt::UserRole).toLongLong();
}

void PartnersWindow::create_key() {
    ui::run_guarded(this, "create_key", [this] {
        // Text is checked before trimming, and the first field that ui::is_storable_text rejects
        // stops the action, with that field's label in the message.
        for (QLineEdit* entry : {name_entry, gln_entry}) {
            if (ui::is_storable_text(entry->text())) continue;
            ui::show_error(this, text("menu_partners"), text("text_unstorable").arg(entry->accessibleName()));
            return;
        }
        const shipping::PartnerFields fields{
            name_entry->text().trimmed().toStdString(), gln_entry->text().trimmed().toStdString(),
            static_cast<db::PartnerScope>(scope_choice->currentData().toInt())};
        try {
            const auto made = shipping::create_key(db::mysqlcon(), fields, operating_system_account());
            name_entry->clear();
            gln_entry->clear();
            scope_choice->setCurrentIndex(0);
            refresh();
            // Shown after the form is cleared and the list read again; this box is the only place
            // the key text appears.
            new KeyShownBox(this, text("menu_partners"),
                            text("key_shown").arg(QString::fromStdString(made.partner.name),
                                                  QString::fromStdString(made.key)),
                            text("btn_ok"));
        } catch (const shipping::Refused& refused) {
            ui::show_error(this, text("menu_partners"), refused.refusal().text(language_));
        }
    });
}

void PartnersWindow::revoke_key() {
    ui::run_guarded(this, "revoke_key", [this] {
        const auto key = selected_key();
        if (!key) {
            ui::show_error(this, text("menu_partners"), text("key_select_first"));
            return;
        }
        // The name in the question is the selected row's first cell as listed.
        const QString name = key_list->selectedItems().front()->text(0);
        if (!ui::dialogs().ask_yes_no(this, ui::BoxIcon::Question, text("menu_partners"),
                                      text("key_revoke_ask").arg(name)))
            return;
        try {
            shipping::revoke_key(db::mysqlcon(), *key, operating_system_account());
        } catch (const shipping::Refused& refused) {
            ui::show_error(this, text("menu_partners"), refused.refusal().text(language_));
        }
        // Runs after a refusal too, so a key found revoked or missing is shown as it now stands.
        refresh();
    });
}

KeyShownBox::KeyShownBox(QWidget* owner, const QString& title, const QString& text, const QString& close_text)
    : QWidget(owner, Qt::Dialog) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("KeyShownBox"));
    setWindowTitle(title);
    // Window-modal: the partners window takes no input until the box is closed, and the box then
    // deletes itself.
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    key_line = themed_label(text, this);
    key_line->setTextFormat(Qt::PlainText);  // the partner's name as typed, never as markup
    key_line->setWordWrap(true);
    key_line->setMinimumWidth(520);
    // The key text can be selected and copied by mouse or keyboard, and the label takes focus so
    // the keyboard can reach it.
    key_line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    key_line->setFocusPolicy(Qt::StrongFocus);
    button_close = themed_button(close_text, this);
    layout->addWidget(key_line);
    layout->addWidget(button_close, 0, Qt::AlignRight);
    connect(button_close, &QPushButton::clicked, this, &QWidget::close);
    show();
}

}  // namespace tarnvik::admin
