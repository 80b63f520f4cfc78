#pragma once

#include "common/clock.h"
#include "common/db/connection.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tarnvik::admin {

// A cell as a CSV file holds it: empty for NULL, YYYY-MM-DD for a date, stored texts unchanged.
std::string csv_cell(const db::Value& value);

// "report_<batch part>_<YYYY-MM-DD_HH-MM-SS>.csv", the batch part as in a packing
// list's name; copy n > 0 puts "(n)" before ".csv".
std::string report_csv_file_name(const std::string& batch, const LocalDateTime& moment, int copy = 0);
// "audit_<YYYY-MM-DD_HH-MM-SS>.csv", copies as above.
std::string audit_csv_file_name(const LocalDateTime& moment, int copy = 0);
// <documents>/Tarnvik/csv (common/paths.h)
std::filesystem::path default_csv_folder();

// Lets the administrator pick the folder (cancel means the default folder), writes
// `bytes` under the first free name that `name_of` gives for the moment of the
// click and reports the outcome in a "Saved" or an error box, in `language`.
void save_csv(QWidget* parent, const std::string& language,
              const std::function<std::string(const LocalDateTime&, int copy)>& name_of, const std::string& bytes);

}  // namespace tarnvik::admin
