/*
 * Builds the sign-in window and checks the typed token and password against the database. The
 * constructor lays out a heading, two entry rows, the sign-in button and a footer, and connects
 * the button to login through ui::run_guarded. When the credentials do not match or the database
 * cannot be reached, login shows a message, returns nullptr and leaves the window open. On success
 * it closes this window and opens a MainScreen for the name that credentials_match returned.
 */
#include "station/login_screen.h"

#include "common/db/connection.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"
#include "station/credentials.h"
#include "station/main_screen.h"
#include "station/window_parts.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnvik::station {

namespace {

// Builds one centred row: equal stretches on both sides keep the symbol and the entry in the
// middle, and the entry is fixed at 25 characters wide in its 14-point font. The row has no parent
// layout yet; the caller adds it.
QHBoxLayout* entry_row(QWidget* parent, const QString& pictogram, QLineEdit* entry) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(10);
    auto* symbol = new QLabel(pictogram, parent);
    symbol->setFont(ui::font_of(QStringLiteral("Arial"), 14));
    entry->setFont(ui::font_of(QStringLiteral("Arial"), 14));
    entry->setFixedWidth(characters_wide(entry->font(), 25));
    row->addStretch(1);
    row->addWidget(symbol);
    row->addWidget(entry);
    row->addSpacing(10);
    row->addStretch(1);
    return row;
}

}  // namespace

LoginScreen::LoginScreen(QWidget* parent) : QWidget(parent, Qt::Window) {
    // With this attribute, the close() in login also schedules the window's deletion, so nothing
    // else has to own or delete it.
    setAttribute(Qt::WA_DeleteOnClose);
    ui::set_up_window(this, "LoginScreen", QStringLiteral("Login | Oxmarel System"), 500, 400, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    heading = new QLabel(QStringLiteral("Oxmarel System"), this);
    heading->setFont(ui::font_of(QStringLiteral("Helvetica"), 24, true));
    heading->setStyleSheet(QStringLiteral("color: #006494;"));
    heading->setAlignment(Qt::AlignCenter);
    layout->addSpacing(20);
    layout->addWidget(heading);
    layout->addSpacing(20);

    entry_username = new QLineEdit(this);
    ui::name_for_access(entry_username, QStringLiteral("Token"));
    layout->addLayout(entry_row(this, QStringLiteral("🔑"), entry_username));

    entry_password = new QLineEdit(this);
    entry_password->setEchoMode(QLineEdit::Password);
    entry_password->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    ui::name_for_access(entry_password, QStringLiteral("Password"));
    layout->addLayout(entry_row(this, QStringLiteral("🔒"), entry_password));

    btn_login = new QPushButton(QStringLiteral("SIGN IN"), this);
    btn_login->setFont(ui::font_of(QStringLiteral("Arial"), 14, true));
    btn_login->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: #006494; border: none; }"
                                            "QPushButton:pressed { color: white; background-color: #005377; }"));
    const QFontMetrics metrics(btn_login->font());
    // The button is 20 characters wide and two text lines plus 8 pixels high, so its size follows
    // the font.
    btn_login->setFixedSize(characters_wide(btn_login->font(), 20), metrics.lineSpacing() * 2 + 8);
    ui::name_for_access(btn_login, btn_login->text());
    layout->addSpacing(30);
    layout->addWidget(btn_login, 0, Qt::AlignHCenter);
    layout->addSpacing(30);

    layout->addStretch(1);
    layout->addSpacing(5);
    footer = new QLabel(QStringLiteral("© Oxmarel System. All rights reserved."), this);
    footer->setFont(ui::font_of(QStringLiteral("Arial"), 9));
    footer->setAlignment(Qt::AlignCenter);
    layout->addWidget(footer);
    layout->addSpacing(5);

    // The MainScreen pointer that login returns is dropped here; only the call itself goes to
    // run_guarded.
    connect(btn_login, &QPushButton::clicked, this, [this] { ui::run_guarded(this, "sign-in", [this] { login(); }); });
}

MainScreen* LoginScreen::login() {
    const std::string token = entry_username->text().toStdString();
    const std::string password = entry_password->text().toStdString();
    std::optional<std::string> registered;
    try {
        // Only DbError is caught below; any other exception travels up to run_guarded in the click
        // handler.
        registered = credentials_match(db::mysqlcon(), token, password);
        if (!registered) {
            ui::dialogs().show_message(this, ui::BoxIcon::Error, QStringLiteral("Erro"),
                                       QStringLiteral("Verifique suas credenciais"));
            return nullptr;
        }
    } catch (const db::DbError& error) {
        ui::show_error(this, QStringLiteral("Erro"),
                       QStringLiteral("Não foi possível conectar ao banco de dados: ") +
                           QString::fromStdString(error.what()));
        return nullptr;
    }
    // Leaving the sign-in window is not leaving the program: the main window follows.
    setAttribute(Qt::WA_QuitOnClose, false);
    // With WA_DeleteOnClose the deletion is deferred, so this object can still be used for the
    // rest of the call.
    close();
    // The main window receives the name returned by credentials_match, not the entry's text. It
    // has no parent and is shown at once.
    auto* main_screen = new MainScreen(*registered);
    main_screen->show();
    return main_screen;
}

}  // namespace tarnvik::station
