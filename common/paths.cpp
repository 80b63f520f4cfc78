#include "common/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tarnvik {

namespace fs = std::filesystem;

namespace {

bool is_there(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// The root folder (where a desktop menu starts programs) never takes the user's files,
// even for an account that could write there.
bool working_folder_writable() {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    return !error && here != here.root_path() && ::access(".", W_OK) == 0;
}

fs::path home_folder() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path("/");
}

fs::path made(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    return folder;
}

}  // namespace

fs::path installed_data_folder() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return "/usr/share/tarnvik";
    return executable.parent_path().parent_path() / "share" / "tarnvik";
}

fs::path data_file(const std::string& relative) {
    if (is_there(relative)) return relative;
    const fs::path installed = installed_data_folder() / relative;
    if (is_there(installed)) return installed;
    return relative;
}

fs::path user_settings_folder() {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const fs::path base = config_home && *config_home ? fs::path(config_home) : home_folder() / ".config";
    return base / "tarnvik";
}

fs::path settings_file_to_read(const std::string& name) {
    if (is_there(name)) return name;
    const fs::path user = user_settings_folder() / name;
    if (is_there(user)) return user;
    return name;
}

fs::path settings_file_to_write(const std::string& name) {
    const fs::path existing = settings_file_to_read(name);
    if (is_there(existing) || working_folder_writable()) return existing;
    return made(user_settings_folder()) / name;
}

fs::path label_folder() {
    if (working_folder_writable()) return {};
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    const fs::path base = documents && *documents ? fs::path(documents) : home_folder() / "Documents";
    return made(base / "Tarnvik" / "labels");
}

}  // namespace tarnvik
