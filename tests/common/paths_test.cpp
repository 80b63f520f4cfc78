#include "common/config.h"
#include "common/paths.h"
#include "common/site_settings.h"
#include "tests/support/recorders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnvik {
namespace {

namespace fs = std::filesystem;

// Runs the test from another working folder, as a program started from a menu is.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(Paths, AWritableWorkingFolderKeepsEverythingAsBefore) {
    test::TemporaryWorkdir workdir(false);
    for (const char* name : {"config.json", "database.conf", "tarnvik.conf"}) {
        EXPECT_EQ(settings_file_to_read(name), fs::path(name));
        EXPECT_EQ(settings_file_to_write(name), fs::path(name));
    }
    EXPECT_EQ(label_folder(), fs::path()) << "labels beside the program, named as before";
    EXPECT_EQ(data_file("files/icon/icone.ico"), fs::path("files/icon/icone.ico"));
}

TEST(Paths, StartedFromTheRootFolderSettingsAndLabelsGoToTheUsersFolders) {
    test::TemporaryWorkdir workdir(false);
    const fs::path user = fs::path(workdir.path()) / ".user-config" / "tarnvik";
    const fs::path labels = fs::path(workdir.path()) / ".user-documents" / "Tarnvik" / "labels";
    const WorkingFolder root("/");
    EXPECT_EQ(settings_file_to_read("config.json"), fs::path("config.json")) << "nothing there yet";
    EXPECT_EQ(settings_file_to_write("config.json"), user / "config.json");
    EXPECT_TRUE(fs::is_directory(user));

    EXPECT_EQ(save_config({{"language", "es"}}), std::nullopt);
    EXPECT_TRUE(fs::exists(user / "config.json"));
    EXPECT_EQ(resolve_language(), "es") << "read back from the user's folder";

    std::ofstream(user / "tarnvik.conf") << "[label]\ncopies = 3\n";
    EXPECT_EQ(load_site_settings().settings.label.copies, 3);

    EXPECT_EQ(label_folder(), labels);
    EXPECT_TRUE(fs::is_directory(labels));
}

TEST(Paths, AFileInTheWorkingFolderWinsOverTheUsersOne) {
    test::TemporaryWorkdir workdir(false);
    const fs::path user = fs::path(workdir.path()) / ".user-config" / "tarnvik";
    fs::create_directories(user);
    std::ofstream(user / "config.json") << R"({"language": "es"})";
    EXPECT_EQ(resolve_language(), "es") << "only the user's file exists";
    std::ofstream("config.json") << R"({"language": "en"})";
    EXPECT_EQ(resolve_language(), "en");
    EXPECT_EQ(settings_file_to_write("config.json"), fs::path("config.json"));
}

}  // namespace
}  // namespace tarnvik
