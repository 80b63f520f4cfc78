/*
 * Builds the database connection settings from environment variables first, then database.conf,
 * then built-in defaults. Each load_connection_settings call reads the file once into a map that
 * holds, per key, either its value or why it cannot be used. setting looks at the environment
 * before that map, so a bad file entry throws only when its key is asked for and no variable
 * overrides it. The port, ssl_verify and the TLS flag are checked and derived only after the
 * values are gathered.
 */
#include "common/db/settings.h"

#include "common/ini_line.h"
#include "common/paths.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>

namespace tarnvik::db {

namespace {

// The file holds the password: say so when others may read it.
void warn_when_readable_by_others(const std::string& file) {
    struct stat status {};
    // A file that cannot be stat'ed (for example one that does not exist) gives no warning. Any
    // permission bit for group or others counts, not only read.
    if (::stat(file.c_str(), &status) != 0 || (status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
    static std::atomic<bool> warned{false};
    // exchange returns the old value, so only the first caller in the process prints, even when
    // several threads get here at once.
    if (warned.exchange(true)) return;
    std::cerr << "Warning: " << file
              << " holds the database password and can be read by other users; run: chmod 600 " << file
              << std::endl;
}

// A value of the file, or why it cannot be used; said only when the value is used.
struct FileValue {
    std::string text;
    std::string problem;
};

// A missing or unreadable file gives an empty map, so every key falls back to the environment or
// the defaults. A key written twice keeps its last line, since each entry overwrites the map slot.
std::map<std::string, FileValue> read_settings_file() {
    std::map<std::string, FileValue> values;
    const std::string path = settings_file_to_read(DATABASE_SETTINGS_FILE).string();
    warn_when_readable_by_others(path);
    std::ifstream file(path);
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        // Drops the carriage return of a CRLF file so it does not end up in the value.
        if (line.ends_with('\r')) line.pop_back();
        // The file has no sections; a [section] line is passed over as it always was.
        const IniLine read = read_ini_line(line);
        if (read.kind != IniLine::Kind::Entry) continue;
        IniValue value = read_quotable_ini_value(line, read);
        const std::string where = path + " line " + std::to_string(number) + ": ";
        if (!value.problem.empty()) {
            // The problem is stored rather than thrown, so a bad line for a key that is never
            // used, or that the environment overrides, stops nothing.
            values[read.key] = {{}, where + read.key + ": " + value.problem};
        } else if (read.key == "password" && value.emptied_by_comment) {
            // Tried as empty, it would fail as a wrong password far from its cause.
            const std::string comment(1, value.emptied_by_comment);
            values[read.key] = {{}, where + "the password is empty, since \"" + comment +
                                        "\" after a blank starts a comment; a password that begins with \"" +
                                        comment + "\" is written in quotes: password = \"" + comment + "...\""};
        } else {
            values[read.key] = {std::move(value.text), {}};
        }
    }
    return values;
}

// Returns nothing only when neither the environment nor the file names the key. A file line "host
// =" returns an empty string, not nothing.
std::optional<std::string> setting(const std::map<std::string, FileValue>& file_values,
                                   const char* environment_name, const std::string& file_key) {
    // An empty variable is what a shell leaves after "VAR=": it says nothing.
    if (const char* value = std::getenv(environment_name); value && *value) return std::string(value);
    if (auto found = file_values.find(file_key); found != file_values.end()) {
        if (!found->second.problem.empty()) throw std::runtime_error(found->second.problem);
        return found->second.text;
    }
    return std::nullopt;
}

}  // namespace

ConnectionSettings load_connection_settings(ConnectionRole role) {
    const auto file_values = read_settings_file();
    ConnectionSettings settings;
    const auto host = setting(file_values, "TARNVIK_DB_HOST", "host");
    settings.host = host.value_or(role == ConnectionRole::Program ? "localhost" : "127.0.0.1");
    // An empty port, from the file or the environment, is treated like no port at all.
    if (auto port = setting(file_values, "TARNVIK_DB_PORT", "port"); port && !port->empty()) {
        // "localhost" would go through the local socket and pass the port over.
        if (!host || host->empty()) settings.host = "127.0.0.1";
        const bool digits_only = port->find_first_not_of("0123456789") == std::string::npos;
        // The five-digit cap keeps stoul from overflowing. "abc" and "0" give 0 and "65536"
        // exceeds the range, so all three throw; "00080" is read as 80.
        const unsigned long number = digits_only && port->size() <= 5 ? std::stoul(*port) : 0;
        if (number == 0 || number > 65535)
            throw std::runtime_error("The database port setting is not a port number: " + *port);
        settings.port = static_cast<unsigned>(number);
    }
    settings.user = setting(file_values, "TARNVIK_DB_USER", "user").value_or("tarnuser");
    settings.password = setting(file_values, "TARNVIK_DB_PASSWORD", "password");
    settings.database = setting(file_values, "TARNVIK_DB_NAME", "database").value_or("tarnvik");
    const auto ca = setting(file_values, "TARNVIK_DB_SSL_CA", "ssl_ca");
    const auto cert = setting(file_values, "TARNVIK_DB_SSL_CERT", "ssl_cert");
    const auto key = setting(file_values, "TARNVIK_DB_SSL_KEY", "ssl_key");
    const auto verify = setting(file_values, "TARNVIK_DB_SSL_VERIFY", "ssl_verify");
    settings.ssl_ca = ca.value_or("");
    settings.ssl_cert = cert.value_or("");
    settings.ssl_key = key.value_or("");
    // Any ssl_* value turns TLS on, even ssl_verify given alone.
    settings.tls = !settings.ssl_ca.empty() || !settings.ssl_cert.empty() || !settings.ssl_key.empty() ||
                   (verify && !verify->empty());
    if (verify && !verify->empty()) {
        if (*verify != "yes" && *verify != "no")
            throw std::runtime_error("The database setting ssl_verify must be yes or no: " + *verify);
        settings.ssl_verify = *verify == "yes";
    }
    // ssl_verify starts true, so this warns only after "no" was read, and only on the first such
    // call in the process.
    if (!settings.ssl_verify) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true)) std::cerr << UNVERIFIED_TLS_WARNING << std::endl;
    }
    return settings;
}

}  // namespace tarnvik::db
