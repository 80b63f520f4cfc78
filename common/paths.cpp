/*
 * Decides where programs read and write their files. A working folder that holds a settings file
 * is used directly; otherwise the XDG config and state folders under the user's home are used.
 * Filesystem checks and folder creation use the error_code overloads, so a failed check counts as
 * absent and a failed creation is ignored. Any such failure shows only later, when a file is
 * opened.
 */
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

fs::path home_folder() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the root folder.
    return home && *home ? fs::path(home) : fs::path("/");
}

// An XDG base directory: the variable when it holds an absolute path (a relative one
// is meant to be ignored), else the fallback under home.
fs::path xdg_folder(const char* variable, const fs::path& under_home) {
    const char* value = std::getenv(variable);
    // With XDG_CONFIG_HOME=config, which is relative, the result is ~/.config.
    if (value && *value && fs::path(value).is_absolute()) return value;
    return home_folder() / under_home;
}

fs::path made(const fs::path& folder) {
    std::error_code error;
    // Errors are ignored, and the folder is returned either way.
    fs::create_directories(folder, error);
    return folder;
}

}  // namespace

bool is_site_folder(const fs::path& folder) {
    for (const char* name : SETTINGS_FILES)
        if (is_there(folder / name)) return true;
    return false;
}

bool working_folder_is_site_folder() { return is_site_folder("."); }

fs::path installed_data_folder() {
    std::error_code error;
    // /proc/self/exe links to the running executable on Linux. When it cannot be read, the fixed
    // /usr/share/tarnvik is used.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return "/usr/share/tarnvik";
    // /usr/local/bin/prog gives /usr/local/share/tarnvik.
    return executable.parent_path().parent_path() / "share" / "tarnvik";
}

fs::path data_file(const std::string& relative) {
    // A relative path is resolved against the working folder.
    if (is_there(relative)) return relative;
    const fs::path installed = installed_data_folder() / relative;
    if (is_there(installed)) return installed;
    return relative;
}

fs::path user_settings_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config") / "tarnvik"; }

// The empty path makes settings_folder() / name equal to the bare name, relative to the working
// folder.
fs::path settings_folder() { return working_folder_is_site_folder() ? fs::path() : user_settings_folder(); }

fs::path settings_file_to_read(const std::string& name) { return settings_folder() / name; }

fs::path settings_file_to_write(const std::string& name) {
    const fs::path folder = settings_folder();
    // An empty folder is the working folder, which already exists, so nothing is made.
    if (!folder.empty()) made(folder);
    return folder / name;
}

fs::path data_folder() {
    // access tests write permission with the real user ID. A read-only site folder sends data to
    // the state folder.
    if (working_folder_is_site_folder() && ::access(".", W_OK) == 0) return {};
    return made(xdg_folder("XDG_STATE_HOME", ".local/state") / "tarnvik");
}

}  // namespace tarnvik
