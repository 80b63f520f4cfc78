/*
 * Starts the station program. It takes the journal lock, opens the database, confirms the journal
 * can be opened, checks the schema and then shows the sign-in window. A failure in the first three
 * steps ends the program with exit code 1. Schema problems are only reported, and startup goes on.
 */
#include "common/config.h"
#include "common/db/schema.h"
#include "common/ui/dialogs.h"
#include "common/site_settings.h"
#include "common/ui/startup.h"
#include "station/lang_data.h"
#include "station/login_screen.h"
#include "station/send/journal.h"

#include <QApplication>
#include <QStringList>

#include <iostream>
#include <optional>

int main(int argc, char** argv) {
    using namespace tarnvik;
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const std::string language = resolve_language();
    // Two stations on one journal would take each other's Sends.
    std::optional<station::send::JournalLock> journal_lock;
    try {
        // The lock lives in the optional until main returns, so it is held for the whole run of
        // the event loop.
        journal_lock.emplace(station::send::default_journal_file());
    } catch (const station::send::JournalInUse& error) {
        std::cerr << error.what() << std::endl;
        ui::show_error(nullptr, station::tr_text(language, "journal_title"),
                       station::tr_text(language, "already_running"));
        return 1;
    } catch (const station::send::JournalError& error) {
        std::cerr << error.what() << std::endl;
        ui::show_error(nullptr, station::tr_text(language, "journal_title"),
                       station::tr_text(language, "journal_failed").arg(QString::fromStdString(error.what())));
        return 1;
    }
    if (!ui::open_program_database(station::tr_text(language, "startup_no_database"))) return 1;
    // A station whose journal cannot be written would lose what it weighs.
    try {
        // The journal is opened only to prove that it can be; the object is destroyed at the end
        // of the try block, before any window exists.
        station::send::Journal journal(station::send::default_journal_file());
    } catch (const station::send::JournalError& error) {
        std::cerr << error.what() << std::endl;
        ui::show_error(nullptr, station::tr_text(language, "journal_title"),
                       station::tr_text(language, "journal_failed").arg(QString::fromStdString(error.what())));
        return 1;
    }
    // The station makes only the tables it writes, when its account may; with its own
    // account it says which tables the administration program has to make.
    try {
        QStringList missing;
        // An absent table gets the localised explanation; any other problem shows the reason
        // reported with it.
        for (const db::MissingTable& table : db::ensure_schema(db::mysqlcon(), db::SchemaOwner::Station))
            missing << QString::fromStdString(table.absent ? db::missing_table_text(table.table, language)
                                                           : table.reason);
        if (!missing.isEmpty()) {
            std::cerr << missing.join(QLatin1Char('\n')).toStdString() << std::endl;
            ui::show_error(nullptr, QStringLiteral("DB Error"), missing.join(QLatin1Char('\n')));
        }
    } catch (const std::exception& error) {
        // Errors while checking go to the error stream only; the program still goes on to the
        // sign-in window.
        std::cerr << "Checking the tables failed: " << error.what() << std::endl;
    }
    ui::report_setting_problems(load_site_settings().problems, station::tr_text(language, "site_settings_title"));
    // The window has no parent and deletes itself when closed; the event loop runs until the last
    // window closes.
    auto* login = new station::LoginScreen;
    login->show();
    return QApplication::exec();
}
