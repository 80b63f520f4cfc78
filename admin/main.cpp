// tarnvik_admin: the administration program.
#include "admin/lang_data.h"
#include "admin/main_screen.h"
#include "common/config.h"
#include "common/db/schema.h"
#include "common/ui/dialogs.h"
#include "common/ui/startup.h"

#include <QApplication>

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    using namespace tarnvik;
    // The style is set before any window exists.
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The language is resolved before the database opens, so every start-up message can use it.
    const std::string language = resolve_language();
    // Exits with 1 when the program database cannot be opened.
    if (!ui::open_program_database(admin::lang_text(language, "startup_no_database"))) return 1;
    admin::report_site_settings(language);

    admin::MainScreen* main_screen = nullptr;
    try {
        // The one place the tables are made: never beside the stations' Sends.
        for (const db::MissingTable& missing : db::ensure_schema(db::mysqlcon())) {
            const QString text = admin::lang_text(language, "schema_missing")
                                     .arg(QString::fromStdString(missing.table), QString::fromStdString(missing.reason));
            std::cerr << text.toStdString() << std::endl;
            ui::show_error(nullptr, QStringLiteral("DB Error"), text);
        }
        // The MainScreen constructor throws when the window icon cannot be loaded; that is caught
        // below and exits with 1.
        main_screen = new admin::MainScreen;
    } catch (const std::exception& error) {
        const QString text = admin::lang_text(language, "startup_failed") + QString::fromStdString(error.what());
        std::cerr << text.toStdString() << std::endl;
        ui::show_error(nullptr, QStringLiteral("Error"), text);
        return 1;
    }
    // The main window deletes itself on close, since its constructor sets WA_DeleteOnClose.
    main_screen->show();
    return QApplication::exec();
}
