/*
 * Places the programs' files in Tarnvik under the user's Documents folder, and label files in its
 * labels subfolder.
 */
#include "common/paths.h"

#include <QStandardPaths>
#include <QString>

#include <unistd.h>

#include <system_error>

namespace tarnvik {

namespace fs = std::filesystem;

fs::path documents_folder() {
    // Reads ~/.config/user-dirs.dirs, so a localised desktop's own folder is found.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return fs::path(documents.toStdU16String()) / "Tarnvik";
}

fs::path label_folder() {
    // An empty path means the writable site working folder; otherwise the folder is created, and a
    // failure to create it throws nothing.
    if (working_folder_is_site_folder() && ::access(".", W_OK) == 0) return {};
    const fs::path folder = documents_folder() / "labels";
    std::error_code error;
    fs::create_directories(folder, error);
    return folder;
}

}  // namespace tarnvik
