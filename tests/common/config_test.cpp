/*
 * Tests loading and saving the settings file inside a temporary working directory, since
 * CONFIG_FILE is a path relative to the current directory. load_config is expected to return a
 * JSON object in every case. resolve_language is expected to give "pt" unless the file is a valid
 * JSON object whose language member is exactly "en" or "es". save_config writes only the object it
 * is given, with a two-space layout. It returns the reason for a failure, or nullopt on success,
 * and prints a one-line report of any failure.
 */
#include "common/config.h"
#include "tests/support/recorders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include <unistd.h>

namespace tarnvik {
namespace {

// Binary mode writes the bytes exactly as given, including malformed sequences and a missing final
// newline.
void write_file(const std::string& bytes) {
    std::ofstream(CONFIG_FILE, std::ios::binary) << bytes;
}

std::string read_file() {
    std::ifstream file(CONFIG_FILE, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Any defect anywhere in the file falls back to "pt", even one in a member other than language: a
// leading byte-order mark, bad UTF-8, a wrong type, or a top level that is not an object.
TEST(LoadConfig, FileContentToLanguage) {
    const struct {
        const char* name;
        std::string bytes;
        const char* language;
    } cases[] = {
        {"empty object", "{}", "pt"},
        {"english", R"({"language": "en"})", "en"},
        {"spanish with other members", "{\n \"theme\": 3, \"language\": \"es\"}", "es"},
        {"unknown code", R"({"language": "fr"})", "pt"},
        {"other case", R"({"language": "EN"})", "pt"},
        {"not text", R"({"language": 1})", "pt"},
        {"null", R"({"language": null})", "pt"},
        {"byte-order mark", "\xEF\xBB\xBF{\"language\": \"en\"}", "pt"},
        {"invalid utf-8", "{\"language\": \"en\", \"x\": \"\xC3\x28\"}", "pt"},
        {"surrogate in utf-8", "{\"language\": \"en\", \"x\": \"\xED\xA0\x80\"}", "pt"},
        {"overlong utf-8", "{\"language\": \"en\", \"x\": \"\xC0\xAF\"}", "pt"},
        {"non-ascii accepted", "{\"language\": \"en\", \"nome\": \"Jo\xC3\xA3o\"}", "en"},
        {"not json", "{language: en}", "pt"},
        {"truncated", "{\"language\": \"en\"", "pt"},
        {"top-level array", R"(["en"])", "pt"},
        {"top-level string", R"("en")", "pt"},
        {"empty file", "", "pt"},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case keeps the file of the previous case from being read.
        test::TemporaryWorkdir workdir(false);
        write_file(c.bytes);
        EXPECT_EQ(resolve_language(), c.language) << c.name;
        const auto settings = load_config();
        // Whatever the language result, loading still yields an object, so callers can index it
        // without checking.
        EXPECT_TRUE(settings.is_object()) << c.name;
    }
}

TEST(LoadConfig, MissingFileOrFolderGivesEmptySettings) {
    test::TemporaryWorkdir workdir(false);
    EXPECT_EQ(load_config(), nlohmann::json::object());
    EXPECT_EQ(resolve_language(), "pt");
    // The path now exists but cannot be read as a file, and loading still yields an empty object
    // rather than failing.
    std::filesystem::create_directory(CONFIG_FILE);  // exists, but cannot be read as a file
    EXPECT_EQ(load_config(), nlohmann::json::object());
}

TEST(SaveConfig, ExactLayout) {
    test::TemporaryWorkdir workdir(false);
    save_config({{"language", "es"}});
    // The expected layout uses two-space indentation and has no newline after the closing brace.
    EXPECT_EQ(read_file(), "{\n  \"language\": \"es\"\n}");
    save_config({{"language", "en"}});
    EXPECT_EQ(read_file(), "{\n  \"language\": \"en\"\n}");
    EXPECT_EQ(resolve_language(), "en");

    save_config({{"nome", "Jo\xC3\xA3o"}});
    EXPECT_EQ(read_file(), "{\n  \"nome\": \"Jo\xC3\xA3o\"\n}") << "non-ASCII is written as itself";
}

TEST(SaveConfig, OtherMembersAreDroppedOnSave) {
    test::TemporaryWorkdir workdir(false);
    // Saving replaces the file with the given object and does not merge it, so "theme" is lost.
    write_file(R"({"language": "en", "theme": "dark"})");
    save_config({{"language", "pt"}});
    EXPECT_EQ(load_config(), nlohmann::json({{"language", "pt"}}));
}

TEST(SaveConfig, WriteProtectedFileReportsAndKeepsTheStoredChoice) {
    // Root ignores permission bits, so the save would succeed and the test would prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes through file permissions";
    test::TemporaryWorkdir workdir(false);
    save_config({{"language", "en"}});
    // Read-only for the owner, so the next save fails and the file keeps "en".
    std::filesystem::permissions(CONFIG_FILE, std::filesystem::perms::owner_read);
    test::CapturedStream out(std::cout);
    save_config({{"language", "es"}});
    EXPECT_EQ(out.text(), "Erro salvando config: [Errno 13] Permission denied: 'config.json'\n");
    EXPECT_EQ(resolve_language(), "en");
}

TEST(SaveConfig, UnwritablePlaceReportsOneLineAndReturnsTheReason) {
    test::TemporaryWorkdir workdir(false);
    std::filesystem::create_directory(CONFIG_FILE);  // a folder cannot be opened for writing
    test::CapturedStream out(std::cout);
    // The returned reason is the printed line without its prefix and newline.
    EXPECT_EQ(save_config({{"language", "es"}}), "[Errno 21] Is a directory: 'config.json'");
    EXPECT_EQ(out.text(), "Erro salvando config: [Errno 21] Is a directory: 'config.json'\n");
}

TEST(SaveConfig, ReplacesTheFileWholeAndLeavesNothingElseBehind) {
    test::TemporaryWorkdir workdir(false, test::TemporaryWorkdir::Kind::Plain);
    // The old file is far longer than the new content, so any leftover tail would show in
    // read_file.
    write_file(R"({"language": "pt", "padding": ")" + std::string(10000, 'x') + "\"}");
    std::filesystem::permissions(CONFIG_FILE, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(save_config({{"language", "en"}}), std::nullopt);
    EXPECT_EQ(read_file(), "{\n  \"language\": \"en\"\n}");
    EXPECT_EQ(std::filesystem::status(CONFIG_FILE).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "the file keeps its permissions";
    std::vector<std::string> names;
    // Only the settings file may be listed; a leftover helper file from the replacement would fail
    // the test.
    for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{CONFIG_FILE}) << "no temporary file is left";
}

}  // namespace
}  // namespace tarnvik
