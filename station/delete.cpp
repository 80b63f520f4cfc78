/*
 * Builds a small non-modal window where the user types a record id and presses Delete. The
 * constructor lays out a label, an entry and a button, and wires the button through
 * ui::run_guarded to CmdDelete. CmdDelete asks for confirmation, parses the id and calls
 * delete_record with the database connection and the parent MainScreen's username. It then reports
 * either an error or success; only a successful deletion closes the window.
 */
#include "station/delete.h"

#include "common/config.h"
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "common/id_text.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"
#include "station/lang_data.h"
#include "station/main_screen.h"
#include "station/records.h"
#include "station/window_parts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnvik::station {

Delete::Delete(MainScreen* app) : QWidget(app, Qt::Window), language(resolve_language()) {
    // With this attribute, the close() at the end of CmdDelete also destroys the window, so
    // whoever opens it need not keep or delete the pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    ui::set_up_window(this, "Delete", tr_text(language, "delete"), 650, 100, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(4);
    text = new QLabel(tr_text(language, "delete_message"), this);
    keep_default_colours(text);
    id_entry = new QLineEdit(this);
    id_entry->setFixedWidth(characters_wide(id_entry->font(), 20));
    ui::name_for_access(id_entry, text->text());
    delete_button1 = new QPushButton(QStringLiteral("Delete"), this);
    ui::name_for_access(delete_button1, delete_button1->text());
    layout->addStretch(1);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addWidget(id_entry, 0, Qt::AlignHCenter);
    layout->addWidget(delete_button1, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(delete_button1, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Delete", [this] { CmdDelete(); }); });
    show();
}

void Delete::CmdDelete() {
    // A "no" answer returns before anything is parsed or sent to the database, and the typed id
    // stays in the entry.
    if (!ui::dialogs().ask_yes_no(this, ui::BoxIcon::Warning, tr_text(language, "delete"),
                                  tr_text(language, "delete_ask")))
        return;
    // Declared outside the try so that the not-found message below can still show the parsed id.
    long long id = 0;
    bool deleted = false;
    try {
        id = parse_id(id_entry->text());
        // qobject_cast gives null when the parent is not a MainScreen; the deletion then goes
        // ahead with an empty username.
        const auto* app = qobject_cast<const MainScreen*>(parentWidget());
        deleted = delete_record(db::mysqlcon(), id, app ? app->username : std::string());
    } catch (const db::DbError& error) {
        // When the error names a missing table, the localised text for that table is shown; any
        // other database error shows the generic prefix followed by the error text.
        const auto table = db::missing_table(error);
        ui::show_error(this, QStringLiteral("Error"),
                       table ? QString::fromStdString(db::missing_table_text(*table, language))
                             : QStringLiteral("Erro ao deletar: ") + QString::fromStdString(error.what()));
        return;
    } catch (const std::exception& error) {
        ui::show_error(this, QStringLiteral("Error"),
                       QStringLiteral("Erro ao deletar: ") + QString::fromStdString(error.what()));
        return;
    }
    // A false result means no row had that id; the window stays open so another id can be tried.
    if (!deleted) {
        ui::show_error(this, QStringLiteral("Error"), tr_text(language, "record_not_found").arg(id));
        return;
    }
    ui::show_info(this, QStringLiteral("Success"), QStringLiteral("Record deleted successfully!"));
    close();
}

}  // namespace tarnvik::station
