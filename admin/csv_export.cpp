/*
 * Names and writes CSV exports. File names join a prefix, a time stamp and an optional copy
 * number. save_csv asks for a folder, fixes the moment once and hands the bytes and a naming
 * callback to save_new_file. It then reports success, or any thrown error, in the given language.
 */
#include "admin/csv_export.h"

#include "admin/lang_data.h"
#include "admin/packing_list.h"
#include "admin/saved_file.h"
#include "common/paths.h"
#include "common/ui/dialogs.h"

#include <QString>

namespace tarnvik::admin {

namespace fs = std::filesystem;

namespace {

// Converts through UTF-16 so that non-ASCII folder names reach Qt intact.
QString path_text(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

// Copy 0 gives "name.csv" and copy 2 gives "name(2).csv"; a negative copy also gets no suffix.
std::string with_copy(std::string name, int copy) {
    if (copy > 0) name += "(" + std::to_string(copy) + ")";
    return name + ".csv";
}

}  // namespace

// A null cell becomes empty text, the same as an empty string in the file.
std::string csv_cell(const db::Value& value) {
    if (value.is_null()) return {};
    return value.display();
}

std::string report_csv_file_name(const std::string& batch, const LocalDateTime& moment, int copy) {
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
    fs::path written;
    try {
        const fs::path default_folder = default_csv_folder();
        // The default folder is created first so the chooser can open in it; a failure throws and
        // is reported below.
        fs::create_directories(default_folder);
        const QString chosen = ui::dialogs().choose_folder(parent, lang_text(language, "csv_choose_folder"),
                                                           path_text(default_folder));
        // An empty choice, as when the chooser is cancelled, falls back to the default folder
        // instead of aborting.
        const fs::path folder = chosen.isEmpty() ? default_folder : fs::path(chosen.toStdU16String());
        // One moment serves every copy number tried, so all candidate names share one time stamp.
        const LocalDateTime moment = clock().now();
        written = save_new_file(
            folder, [&](int copy) { return name_of(moment, copy); }, bytes, "CSV");
    } catch (const std::exception& error) {
        ui::show_error(parent, lang_text(language, "csv_error"), QString::fromUtf8(error.what()));
        // Returning here keeps the success box from showing an empty path.
        return;
    }
    ui::show_info(parent, lang_text(language, "saved"),
                  lang_text(language, "csv_saved") + "\n\n" + path_text(written));
}

}  // namespace tarnvik::admin
