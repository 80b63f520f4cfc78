#pragma once

#include <optional>
#include <string>

namespace tarnvik::db {

// Where a connection goes. The password has no built-in value.
struct ConnectionSettings {
    std::string host;
    unsigned port = 0;  // 0: the client library's default port
    std::string user;
    std::optional<std::string> password;
    std::string database;
};

// The programs' long-lived connection defaults to "localhost"; the verification
// service's short-lived ones to "127.0.0.1". Everything else is shared.
enum class ConnectionRole { Program, VerificationService };

// Name of the settings file in the working directory that holds the connection
// settings (one "key = value" per line: host, port, user, password, database).
inline constexpr const char* DATABASE_SETTINGS_FILE = "database.conf";

// Environment variables TARNVIK_DB_HOST, _PORT, _USER, _PASSWORD, _NAME win over
// the settings file; then the defaults apply. A port without a host means TCP to
// 127.0.0.1. The host may list several servers of a cluster: "h1:3306,h2:3306".
ConnectionSettings load_connection_settings(ConnectionRole role);

}  // namespace tarnvik::db
