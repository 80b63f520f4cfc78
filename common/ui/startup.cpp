/*
 * Startup helpers that report a failed connection or bad settings on standard error and in a box,
 * so the caller decides whether to stop or go on.
 */
#include "common/ui/startup.h"

#include "common/db/connection.h"
#include "common/db/settings.h"
#include "common/ui/dialogs.h"

#include <QStringList>

#include <exception>
#include <iostream>

namespace tarnvik::ui {

bool open_program_database(const QString& failure_text) {
    try {
        db::open_mysqlcon(db::load_connection_settings(db::ConnectionRole::Program));
        return true;
    } catch (const std::exception& error) {
        // failure_text is joined to the reason with nothing between them, so it must carry its own
        // separator.
        std::cerr << failure_text.toStdString() << error.what() << std::endl;
        show_error(nullptr, QStringLiteral("DB Error"), failure_text + QString::fromStdString(error.what()));
        return false;
    }
}

void report_setting_problems(const std::vector<std::string>& problems, const QString& title) {
    if (problems.empty()) return;
    QStringList lines;
    for (const std::string& problem : problems) {
        std::cerr << problem << std::endl;
        lines << QString::fromStdString(problem);
    }
    // One box lists all the problems, one per line.
    show_warning(nullptr, title, lines.join(QLatin1Char('\n')));
}

}  // namespace tarnvik::ui
