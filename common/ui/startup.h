#pragma once

#include <QString>

namespace tarnvik::ui {

// Opens the program's connection (mysqlcon) with the connection settings. When it
// cannot, the reason goes to standard error and into a "DB Error" box that reads
// `failure_text` followed by the reason, and false is returned: a program started
// from a desktop menu must never just fail to appear. Needs the application object.
bool open_program_database(const QString& failure_text);

}  // namespace tarnvik::ui
