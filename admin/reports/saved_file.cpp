/*
 * Writes generated documents to disk without replacing existing files. save_document leads the
 * flow: it creates the default folder, asks for a folder, makes the bytes and reads the time once.
 * It then hands save_new_file a name function fixed to that moment, and save_new_file tries copy
 * numbers 0, 1, 2 and so on until one name can be created exclusively. Any exception along the way
 * ends in one error box, worded by the step that was running.
 */
#include "admin/reports/saved_file.h"

#include "common/ui/dialogs.h"

#include <QString>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tarnvik::admin {

namespace fs = std::filesystem;

std::string file_time_stamp(const LocalDateTime& moment) {
    char text[32];
    // Zero-padded fields keep names sorting in time order; for example, 9:05:03 gives 09-05-03 in
    // the time part.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", moment.year, moment.month, moment.day,
                  moment.hour, moment.minute, moment.second);
    return text;
}

fs::path save_new_file(const fs::path& folder, const std::function<std::string(int)>& name_of,
                       const std::string& bytes, const std::string& kind) {
    for (int copy = 0;; ++copy) {
        // The name goes through QString to UTF-16, so the path keeps any non-ASCII characters of
        // the name.
        const fs::path path = folder / fs::path(QString::fromStdString(name_of(copy)).toStdU16String());
        // Exclusive creation: a name that exists, even as a broken link, is never reused.
        std::FILE* file = std::fopen(path.c_str(), "wbx");
        if (!file) {
            // errno is saved at once, before any other call can change it.
            const int error = errno;
            // EEXIST means the name is taken, so the loop tries the next copy number; any other
            // error ends the save.
            if (error == EEXIST) continue;
            throw fs::filesystem_error("Cannot create the " + kind + " file", path,
                                       std::error_code(error, std::generic_category()));
        }
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // The write error is captured before fclose, which may set errno again.
        const int write_error = written ? 0 : errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            // The write's error is reported first, then the close's; EIO is used when neither call
            // set errno.
            const int error = write_error ? write_error : (errno ? errno : EIO);
            std::error_code ignored;
            // The partly written file is removed so that name is not left holding incomplete
            // bytes. A failure to remove it is ignored, and the write error is what gets reported.
            fs::remove(path, ignored);
            throw fs::filesystem_error("Cannot write the " + kind + " file", path,
                                       std::error_code(error, std::generic_category()));
        }
        return path;
    }
}

void save_document(QWidget* parent, const DocumentKind& document,
                   const std::function<std::string(const LocalDateTime&, int)>& name_of,
                   const std::function<std::string()>& make_bytes) {
    const auto path_text = [](const fs::path& path) { return QString::fromStdU16String(path.u16string()); };
    // step is updated before each stage, so the error box can say which stage threw.
    const char* step = "creating the default folder";
    fs::path written;
    try {
        fs::create_directories(document.default_folder);
        step = "choosing the folder";
        const QString chosen =
            ui::dialogs().choose_folder(parent, document.choose_folder_title, path_text(document.default_folder));
        // An empty answer, as from cancelling, falls back to the default folder.
        const fs::path folder = chosen.isEmpty() ? document.default_folder : fs::path(chosen.toStdU16String());
        step = document.making_step;
        const std::string bytes = make_bytes();
        step = "writing the file";
        // The time is read once, after the bytes are made, so every copy number tried shares one
        // timestamp.
        const LocalDateTime moment = clock().now();
        written = save_new_file(
            folder, [&](int copy) { return name_of(moment, copy); }, bytes, document.kind);
    } catch (const std::exception& error) {
        ui::show_error(parent, document.error_title,
                       document.failure_text ? document.failure_text(error, step) : QString::fromUtf8(error.what()));
        return;
    }
    ui::show_info(parent, document.saved_title, document.saved_text + "\n\n" + path_text(written));
}

}  // namespace tarnvik::admin
