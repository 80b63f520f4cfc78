/*
 * Turns database values into CSV cells, builds CSV file names and saves CSV bytes through the
 * shared save_document dialog flow. Report and audit names share the timestamp and "(n)" copy
 * suffix produced by with_copy. Report names clean the batch the same way packing-list PDF names
 * do.
 */
#include "admin/reports/csv_export.h"

#include "admin/lang_data.h"
#include "admin/reports/packing_list.h"
#include "admin/reports/saved_file.h"
#include "common/paths.h"

#include <QString>

namespace tarnvik::admin {

namespace fs = std::filesystem;

namespace {

// Copy 0, or any negative copy, adds no suffix: ("audit_x", 2) gives "audit_x(2).csv" and
// ("audit_x", 0) gives "audit_x.csv".
std::string with_copy(std::string name, int copy) {
    if (copy > 0) name += "(" + std::to_string(copy) + ")";
    return name + ".csv";
}

}  // namespace

std::string csv_cell(const db::Value& value) {
    // NULL is written as an empty cell, while every other value uses the same display text the
    // list shows.
    if (value.is_null()) return {};
    return value.display();
}

std::string report_csv_file_name(const std::string& batch, const LocalDateTime& moment, int copy) {
    // The batch goes through packing_list_batch_part, so a batch such as "A 1/2" becomes "A_1_2"
    // here just as in the PDF name.
    return with_copy("report_" + packing_list_batch_part(batch) + "_" + file_time_stamp(moment), copy);
}

std::string audit_csv_file_name(const LocalDateTime& moment, int copy) {
    return with_copy("audit_" + file_time_stamp(moment), copy);
}

fs::path default_csv_folder() {
    return documents_folder() / "csv";
}

void save_csv(QWidget* parent, const std::string& language,
              const std::function<std::string(const LocalDateTime&, int)>& name_of, const std::string& bytes) {
    // The content callback returns a copy of `bytes`, and the name callback is passed through
    // unchanged for save_document to try copy numbers.
    save_document(parent,
                  {.kind = "CSV",
                   .default_folder = default_csv_folder(),
                   .choose_folder_title = lang_text(language, "csv_choose_folder"),
                   .error_title = lang_text(language, "csv_error"),
                   .saved_title = lang_text(language, "saved"),
                   .saved_text = lang_text(language, "csv_saved")},
                  name_of, [&] { return bytes; });
}

}  // namespace tarnvik::admin
