#pragma once

#include <QString>

#include <string>
#include <vector>

namespace tarnvik::ui {

// Opens the program's connection (mysqlcon) with the connection settings. When it
// cannot, the reason goes to standard error and into a "DB Error" box that reads
// `failure_text` followed by the reason, and false is returned: a program started
// from a desktop menu must never just fail to appear. Needs the application object.
bool open_program_database(const QString& failure_text);

// Names each bad value of the site's settings file on standard error and all of
// them in one warning box; nothing at all when there is none. The program goes
// on with the defaults in their place.
void report_setting_problems(const std::vector<std::string>& problems, const QString& title);

}  // namespace tarnvik::ui
