// tarnvik_admin: the administration program.
#include "admin/main_screen.h"
#include "common/db/connection.h"
#include "common/db/settings.h"

#include <QApplication>

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    using namespace tarnvik;
    try {
        db::open_mysqlcon(db::load_connection_settings(db::ConnectionRole::Program));
    } catch (const std::exception& error) {
        std::cerr << "Cannot connect to the database: " << error.what() << std::endl;
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    admin::MainScreen* main_screen = nullptr;
    try {
        main_screen = new admin::MainScreen;
    } catch (const std::exception& error) {
        std::cerr << "Cannot start: " << error.what() << std::endl;
        return 1;
    }
    main_screen->show();
    return QApplication::exec();
}
