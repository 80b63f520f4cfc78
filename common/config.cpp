/*
 * Reads and writes the JSON settings file. load_config treats every problem as "no settings" and
 * returns an empty object. save_config dumps the settings and replaces the file through a
 * temporary file and a rename. resolve_language picks the interface language from a loaded object
 * and falls back to DEFAULT_LANGUAGE for anything else.
 */
#include "common/config.h"

#include "common/paths.h"
#include "common/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace tarnvik {

namespace {

#ifdef _WIN32
constexpr const char* LINE_ENDING = "\r\n";
#else
constexpr const char* LINE_ENDING = "\n";
#endif

}  // namespace

nlohmann::json load_config() {
    const auto empty = nlohmann::json::object();
    std::string bytes;
    try {
        std::ifstream file(settings_file_to_read(CONFIG_FILE), std::ios::binary);
        if (!file) return empty;
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad()) return empty;
    } catch (const std::exception&) {
        return empty;  // e.g. a folder of that name
    }
    if (!is_valid_utf8(bytes)) return empty;
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return empty;  // a byte-order mark is not JSON
    // With exceptions disabled, bad JSON yields a discarded value instead of throwing, so every
    // parse failure ends in the same empty object.
    auto settings = nlohmann::json::parse(bytes, nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) return empty;
    return settings;
}

namespace {

// Why a save failed, naming the file as the user knows it.
std::string save_failure(int error) {
    return "[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + CONFIG_FILE + "'";
}

bool write_all(int descriptor, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

std::optional<std::string> save_config(const nlohmann::json& settings) {
    // Two-space indent, ensure_ascii off so non-ASCII text stays as itself, and invalid UTF-8
    // inside strings is replaced instead of making dump throw.
    std::string text = settings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // The text is rewritten only where the line ending is not "\n": each newline of the dump
    // becomes CR LF, and dump adds none after the closing brace.
    if (std::strcmp(LINE_ENDING, "\n") != 0) {
        std::string converted;
        for (char c : text) {
            if (c == '\n') converted += LINE_ENDING;
            else converted += c;
        }
        text = std::move(converted);
    }

    const auto fail = [](int error) {
        std::string reason = save_failure(error);
        std::cout << "Erro salvando config: " << reason << std::endl;
        return std::optional<std::string>(std::move(reason));
    };
    // A file the user made read-only keeps its choice, as an in-place write would.
    const std::string target = settings_file_to_write(CONFIG_FILE).string();
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return fail(EISDIR);
    // The errno comes from the failed access call, so a read-only file is reported as "[Errno 13]
    // Permission denied: 'config.json'" before any temporary file is made.
    if (exists && ::access(target.c_str(), W_OK) != 0) return fail(errno);

    // Written beside the file and renamed over it, so a crash mid-write leaves the
    // old file or the new one, never half of one.
    std::string temporary = target + ".XXXXXX";
    // mkstemp replaces the six X's with a unique suffix and creates the file exclusively with mode
    // 0600, which is why fchmod follows.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) return fail(errno);
    // The umask can only be read by setting it, so it is set to 0 and restored at once; with a
    // mask of 022 a new file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~mask);
    // fsync runs before the rename so the data is on disk before the name points at it; the chain
    // stops at the first failing step.
    bool written = ::fchmod(descriptor, mode) == 0 && write_all(descriptor, text) && ::fsync(descriptor) == 0;
    // errno is captured before close can change it; a close failure replaces the error only when
    // everything before it had succeeded.
    int error = errno;
    if (::close(descriptor) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0) return std::nullopt;
    // When the write succeeded but the rename failed, the rename's errno is reported; in every
    // failure case the temporary file is removed.
    if (written) error = errno;
    ::unlink(temporary.c_str());
    return fail(error);
}

bool is_language_code(const nlohmann::json& value) {
    return value.is_string() &&
           (value == "pt" || value == "en" || value == "es");
}

std::string resolve_language(const nlohmann::json& settings) {
    if (!settings.is_object()) return DEFAULT_LANGUAGE;
    const auto member = settings.find("language");
    if (member == settings.end() || !is_language_code(*member)) return DEFAULT_LANGUAGE;
    return member->get<std::string>();
}

std::string resolve_language() { return resolve_language(load_config()); }

}  // namespace tarnvik
