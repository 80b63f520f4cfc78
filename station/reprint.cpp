/*
 * Shows a small window where the operator types a record id and presses Print, or Enter, to have
 * the main window make that record's label again. The constructor lays out a label, an entry and a
 * button, and wires both the click and Enter to command_print. command_print parses the id and
 * hands it to MainScreen::reprint_record, closing the window only when that call reports success.
 */
#include "station/reprint.h"

#include "common/config.h"
#include "common/id_text.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"
#include "station/lang_data.h"
#include "station/main_screen.h"
#include "station/window_parts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnvik::station {

Reprint::Reprint(MainScreen* app) : QWidget(app, Qt::Window), language(resolve_language()), app(app) {
    // With this attribute the widget is deleted when it closes, so the close() in command_print
    // also ends its lifetime.
    setAttribute(Qt::WA_DeleteOnClose);
    ui::set_up_window(this, "Reprint", tr_text(language, "reprint"), 650, 100, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(4);
    text = new QLabel(tr_text(language, "reprint_message"), this);
    keep_default_colours(text);
    id_entry = new QLineEdit(this);
    id_entry->setFixedWidth(characters_wide(id_entry->font(), 20));
    ui::name_for_access(id_entry, text->text());
    // The label's keyboard shortcut, if its translated text has one, moves focus to the entry.
    text->setBuddy(id_entry);
    print_button = new QPushButton(tr_text(language, "print"), this);
    ui::name_for_access(print_button, print_button->text());
    // The stretches above and below keep the three centred rows in the vertical middle of the
    // window.
    layout->addStretch(1);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addWidget(id_entry, 0, Qt::AlignHCenter);
    layout->addWidget(print_button, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(print_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Reprint", [this] { command_print(); }); });
    // Enter goes through the button's click, so it takes the same guarded path as a mouse click.
    connect(id_entry, &QLineEdit::returnPressed, print_button, &QPushButton::click);
    show();
}

void Reprint::command_print() {
    long long id = 0;
    try {
        id = parse_id(id_entry->text());
    } catch (const BadId& error) {
        ui::show_error(this, QStringLiteral("Error"), QString::fromStdString(error.what()));
        return;
    }
    // On a false result the window stays open, so the operator can correct the id and try again.
    if (app->reprint_record(id, this)) close();
}

}  // namespace tarnvik::station
