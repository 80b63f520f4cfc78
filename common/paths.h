#pragma once

#include <filesystem>
#include <string>

namespace tarnvik {

// Where the programs find their files. A source checkout or a site's own folder
// works from the working folder, as always; an installed program started from a
// desktop menu (working folder "/") finds its data beside its executable and keeps
// its settings and labels in the user's folders.

// <folder of the executable>/../share/tarnvik: the installed data (icon, tray image).
std::filesystem::path installed_data_folder();

// A data file named relative to the working folder (e.g. "files/icon/icone.ico"):
// the working folder's copy when there is one, else the installed one when there
// is one, else the working-folder path (which then names the missing file).
std::filesystem::path data_file(const std::string& relative);

// $XDG_CONFIG_HOME/tarnvik, or ~/.config/tarnvik.
std::filesystem::path user_settings_folder();

// A settings file (config.json, database.conf, tarnvik.conf) to read: the working
// folder's when it is there, else the user's settings folder's when it is there,
// else the working folder's.
std::filesystem::path settings_file_to_read(const std::string& name);
// The same file to write: where it was read from when it exists; else the working
// folder when it can be written and is not "/", else the user's settings folder
// (made if missing).
std::filesystem::path settings_file_to_write(const std::string& name);

// Where labels are written: the working folder when it can be written and is not "/", else
// $XDG_DOCUMENTS_DIR/Tarnvik/labels (~/Documents/Tarnvik/labels), made if missing.
// An empty path stands for the working folder, so file names stay as they are.
std::filesystem::path label_folder();

}  // namespace tarnvik
