#include "common/ui/startup.h"

#include "common/db/connection.h"
#include "common/db/settings.h"
#include "common/ui/dialogs.h"

#include <exception>
#include <iostream>

namespace tarnvik::ui {

bool open_program_database(const QString& failure_text) {
    try {
        db::open_mysqlcon(db::load_connection_settings(db::ConnectionRole::Program));
        return true;
    } catch (const std::exception& error) {
        std::cerr << failure_text.toStdString() << error.what() << std::endl;
        show_error(nullptr, QStringLiteral("DB Error"), failure_text + QString::fromStdString(error.what()));
        return false;
    }
}

}  // namespace tarnvik::ui
