#include "common/db/connection.h"
#include "common/db/settings.h"
#include "station/login_screen.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv) {
    using namespace tarnvik;
    try {
        db::open_mysqlcon(db::load_connection_settings(db::ConnectionRole::Program));
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    auto* login = new station::LoginScreen;
    login->show();
    return QApplication::exec();
}
