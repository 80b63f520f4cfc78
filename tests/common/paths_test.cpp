/*
 * Tests where settings, labels and data go. A working folder holding any of SETTINGS_FILES is a
 * site folder, and every path then stays relative to it. Any other folder sends settings, labels
 * and state into the user's folders, which are made when a file is written or a folder is asked
 * for. Each test runs in a fresh test::TemporaryWorkdir, and the expected paths show the user's
 * config and state roots as .user-config and .user-state inside it. WorkingFolder moves the
 * process into another folder for one scope, so the same checks can run from a folder that is not
 * the workdir.
 */
#include "common/config.h"
#include "common/paths.h"
#include "common/site_settings.h"
#include "tests/support/recorders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarnvik {
namespace {

namespace fs = std::filesystem;
using Kind = test::TemporaryWorkdir::Kind;

// Runs the test from another working folder, as a program started from a menu is.
class WorkingFolder {
public:
    // previous_ is set from the current folder before the move, so the destructor can return
    // there. If the move throws, no object exists and the folder is unchanged.
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(Paths, ASiteFolderKeepsEverythingAsBefore) {
    // Each marker alone must be enough: one empty file with any settings name makes the folder a
    // site folder for all the other names too.
    for (const char* marker : SETTINGS_FILES) {
        SCOPED_TRACE(marker);
        test::TemporaryWorkdir workdir(false, Kind::Plain);
        // The temporary stream is opened and closed at once, leaving an empty file; only its
        // existence matters.
        std::ofstream(marker) << "";
        EXPECT_TRUE(working_folder_is_site_folder());
        for (const char* name : SETTINGS_FILES) {
            EXPECT_EQ(settings_file_to_read(name), fs::path(name));
            EXPECT_EQ(settings_file_to_write(name), fs::path(name));
        }
        // An empty path means no folder prefix, so label files land in the working folder itself.
        EXPECT_EQ(label_folder(), fs::path()) << "labels beside the program, named as before";
        EXPECT_EQ(data_folder(), fs::path());
        // Asking for paths in a site folder creates neither user root.
        EXPECT_FALSE(fs::exists(".user-config")) << "the user's folders are not made";
        EXPECT_FALSE(fs::exists(".user-state"));
    }
}

// A desktop starts programs in the home folder: a folder like any other, which must
// not collect the programs' files.
TEST(Paths, AnyOtherWorkingFolderUsesTheUsersFolders) {
    const struct {
        const char* name;
        const char* user_dirs;  // ~/.config/user-dirs.dirs; nullptr: none
        const char* documents;  // relative to the home folder
    } cases[] = {
        {"no user-dirs.dirs", nullptr, "Documents"},
        {"a Portuguese desktop", "XDG_DESKTOP_DIR=\"$HOME/Área de trabalho\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n",
         "Documentos"},
        {"a folder of its own", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Papers/\"\n", "Papers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryWorkdir workdir(true, Kind::Plain);
        // home and the settings folder are built from the workdir, so every expected path below is
        // absolute and inside the test's own folder.
        const fs::path home = fs::path(workdir.path()) / "home";
        const test::ScopedHome scoped_home(home);
        const fs::path settings = fs::path(workdir.path()) / ".user-config" / "tarnvik";
        // user-dirs.dirs goes into the config root, one level above the program's own settings
        // folder.
        if (c.user_dirs) {
            fs::create_directories(settings.parent_path());
            std::ofstream(settings.parent_path() / "user-dirs.dirs") << c.user_dirs;
        }
        EXPECT_FALSE(working_folder_is_site_folder()) << "icons and faces are no settings";

        // Reading only resolves the path and creates nothing. Resolving a path to write also
        // creates the settings folder, as checked two lines on.
        EXPECT_EQ(settings_file_to_read("tarnvik.conf"), settings / "tarnvik.conf");
        EXPECT_FALSE(fs::exists(settings / "tarnvik.conf")) << "reading makes nothing";
        EXPECT_EQ(settings_file_to_write("config.json"), settings / "config.json");
        EXPECT_TRUE(fs::is_directory(settings));

        // The expected folder comes from XDG_DOCUMENTS_DIR with $HOME expanded and a trailing
        // slash dropped, or from Documents when the file is missing. The comment line in the third
        // case is skipped.
        EXPECT_EQ(documents_folder(), home / c.documents / "Tarnvik");
        EXPECT_EQ(label_folder(), home / c.documents / "Tarnvik" / "labels");
        // label_folder creates the folder it names, and data_folder does the same below.
        EXPECT_TRUE(fs::is_directory(label_folder()));
        EXPECT_EQ(data_folder(), fs::path(workdir.path()) / ".user-state" / "tarnvik");
        EXPECT_TRUE(fs::is_directory(data_folder()));
    }
}

TEST(Paths, WithoutXdgVariablesTheFoldersAreUnderHome) {
    test::TemporaryWorkdir workdir(false, Kind::Plain);
    const fs::path home = fs::path(workdir.path()) / "home";
    const test::ScopedHome scoped_home(home);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored, as the XDG rules say
    // With XDG_CONFIG_HOME unset and XDG_STATE_HOME relative, both fall back to .config and
    // .local/state under home.
    EXPECT_EQ(settings_file_to_read("config.json"), home / ".config/tarnvik/config.json");
    EXPECT_EQ(data_folder(), home / ".local/state/tarnvik");
}

TEST(Paths, SettingsSavedFromAnyOtherFolderAreReadBackFromTheUsersFolder) {
    test::TemporaryWorkdir workdir(false, Kind::Plain);
    const fs::path user = fs::path(workdir.path()) / ".user-config" / "tarnvik";
    // The root folder holds no settings file, so it also counts as "any other folder" and must
    // reach the same user folder.
    for (const fs::path& folder : {fs::path(workdir.path()), fs::path("/")}) {
        SCOPED_TRACE(folder.string());
        const WorkingFolder started_in(folder);
        // nullopt is the expected result of a save that succeeds.
        EXPECT_EQ(save_config({{"language", "es"}}), std::nullopt);
        EXPECT_TRUE(fs::exists(user / "config.json"));
        EXPECT_EQ(resolve_language(), "es") << "read back from the user's folder";

        std::ofstream(user / "tarnvik.conf") << "[label]\ncopies = 3\n";
        EXPECT_EQ(load_site_settings().settings.label.copies, 3);
        // Both files are removed, so the second folder starts from an empty user folder and cannot
        // pass on the first folder's files.
        fs::remove(user / "config.json");
        fs::remove(user / "tarnvik.conf");
    }
    EXPECT_FALSE(fs::exists(fs::path(workdir.path()) / "config.json")) << "nothing in the working folder";
}

TEST(Paths, ASiteFolderIsOneFolderForEverySettingsFile) {
    test::TemporaryWorkdir workdir(false, Kind::Plain);
    const fs::path user = fs::path(workdir.path()) / ".user-config" / "tarnvik";
    fs::create_directories(user);
    std::ofstream(user / "config.json") << R"({"language": "es"})";
    EXPECT_EQ(resolve_language(), "es") << "no site folder: the user's file";
    std::ofstream("database.conf") << "# the site's\n";
    // Once database.conf exists, resolve_language no longer reads the user's config.json. With no
    // config.json beside it, the result is pt.
    EXPECT_EQ(resolve_language(), "pt") << "the site folder has no config.json of its own";
    std::ofstream("config.json") << R"({"language": "en"})";
    EXPECT_EQ(resolve_language(), "en");
    EXPECT_EQ(settings_file_to_write("config.json"), fs::path("config.json"));
}

TEST(Paths, ASiteFolderThatCannotBeWrittenKeepsItsSettingsButNotTheLabels) {
    // Permission bits do not stop the superuser, so the read-only case cannot be tested as root.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    // This uses the default workdir kind; the database.conf expectation below shows that this
    // folder counts as a site folder.
    test::TemporaryWorkdir workdir(false);
    const test::ScopedHome scoped_home(fs::path(workdir.path()) / "home");
    // Removing every write bit makes the working folder read-only for this user.
    fs::permissions(".", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(settings_file_to_read("database.conf"), fs::path("database.conf"));
    // Settings are still read from the site folder. Labels, which must be written, move to a
    // non-empty user path, and state goes under the user's state root.
    EXPECT_NE(label_folder(), fs::path());
    EXPECT_EQ(data_folder(), fs::path(workdir.path()) / ".user-state" / "tarnvik");
}

}  // namespace
}  // namespace tarnvik
