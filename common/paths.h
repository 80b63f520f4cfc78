#pragma once

#include <filesystem>
#include <string>

namespace tarnvik {

// Where the programs keep their files, of three kinds:
//
//   settings   config.json, tarnvik.conf, database.conf
//   data       what a program makes for itself: the labels, the station's journal
//   documents  what the administrator saves to use elsewhere: CSV files, packing lists
//
// A working folder that holds one of the settings files is a site folder (the one
// scripts/run prepares, or an installation that keeps its files beside the
// program): started there, a program keeps its settings, labels and data there, as
// it always has. Started anywhere else (a desktop starts programs in the home
// folder), it uses the user's folders:
//
//   settings   $XDG_CONFIG_HOME/tarnvik     (~/.config/tarnvik)
//   data       $XDG_STATE_HOME/tarnvik      (~/.local/state/tarnvik)
//   labels     <documents>/Tarnvik/labels
//   documents  offered in <documents>/Tarnvik/<kind> wherever the program started
//
// <documents> is the user's documents folder as ~/.config/user-dirs.dirs names it
// (~/Documentos on a Portuguese desktop), else ~/Documents.
//
// An empty path stands for the working folder, so that names made there stay as
// they always were ("config.json", "etiqueta_....png").

// The settings files; any one of them makes a folder a site folder.
inline constexpr const char* SETTINGS_FILES[] = {"config.json", "tarnvik.conf", "database.conf"};

bool is_site_folder(const std::filesystem::path& folder);
bool working_folder_is_site_folder();

// <folder of the executable>/../share/tarnvik: the installed data (icon, tray image).
std::filesystem::path installed_data_folder();

// A file the programs ship, named relative to the working folder (e.g.
// "files/icon/icone.ico"): the working folder's copy when there is one, else the
// installed one when there is one, else the working-folder path (which then names
// the missing file).
std::filesystem::path data_file(const std::string& relative);

// $XDG_CONFIG_HOME/tarnvik, or ~/.config/tarnvik.
std::filesystem::path user_settings_folder();
// The working folder ("") when it is a site folder, else user_settings_folder().
std::filesystem::path settings_folder();
// A settings file (config.json, database.conf, tarnvik.conf) in settings_folder().
std::filesystem::path settings_file_to_read(const std::string& name);
// The same file, its folder made when missing.
std::filesystem::path settings_file_to_write(const std::string& name);

// Where the station keeps its own data: the working folder ("") when it is a site
// folder that can be written, else $XDG_STATE_HOME/tarnvik (~/.local/state/tarnvik),
// made when missing. Never a folder a desktop user browses.
std::filesystem::path data_folder();

// These two read the user's folders through Qt's standard paths: they are in the
// library tarnvik_user_folders (Qt Core), which the headless service does not link.

// <documents>/Tarnvik, not made: the CSV files and packing lists are offered under it.
std::filesystem::path documents_folder();
// Where labels are written: the working folder ("") when it is a site folder that
// can be written, else <documents>/Tarnvik/labels, made when missing.
std::filesystem::path label_folder();

}  // namespace tarnvik
