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
    // TLS: with any ssl_* setting the connection is encrypted or refused, never plain.
    std::string ssl_ca;    // the CA file that signed the server's certificate
    std::string ssl_cert;  // the client's own certificate and key, when the server asks for one
    std::string ssl_key;
    // Check the server's certificate and the host name it carries, against ssl_ca when
    // given, else against the system's trusted authorities.
    bool ssl_verify = true;
    bool tls = false;  // an ssl_* setting was given, even ssl_verify alone
    bool uses_tls() const { return tls || !ssl_ca.empty() || !ssl_cert.empty() || !ssl_key.empty(); }
    // 0: the connection's own defaults (see connection.h).
    unsigned connect_timeout_seconds = 0;
    unsigned io_timeout_seconds = 0;
    // The server ends a statement of the session that runs longer (MariaDB); 0: no limit.
    unsigned statement_time_limit_ms = 0;
};

// The programs' long-lived connection defaults to "localhost"; the verification
// service's short-lived ones to "127.0.0.1". Everything else is shared.
enum class ConnectionRole { Program, VerificationService };

// Name of the settings file in the working directory that holds the connection
// settings: "key = value" lines, with comments as tarnvik.conf takes them, and values
// that may be quoted as in MySQL's option files (read_quotable_ini_value).
inline constexpr const char* DATABASE_SETTINGS_FILE = "database.conf";

// Environment variables TARNVIK_DB_HOST, _PORT, _USER, _PASSWORD, _NAME, _SSL_CA,
// _SSL_CERT, _SSL_KEY, _SSL_VERIFY win over the settings file (keys host, port, user,
// password, database, ssl_ca, ssl_cert, ssl_key, ssl_verify); then the defaults apply.
// A variable set to the empty text counts as unset. A port without a host means TCP to
// 127.0.0.1. The host may list several servers of a cluster: "h1:3306,h2:3306".
// ssl_verify is yes (the default) or no. A bad port or ssl_verify throws
// std::runtime_error, and so does a value of the file that is used and cannot be read
// (an unclosed quote) or a password that a comment leaves empty ("password = #x"),
// naming the file and the line. With ssl_verify = no, the first call of a process
// writes a warning line on standard error.
ConnectionSettings load_connection_settings(ConnectionRole role);

// The warning line written when the server's certificate goes unchecked.
inline constexpr const char* UNVERIFIED_TLS_WARNING =
    "Warning: ssl_verify = no: the database server's certificate and host name are not checked; "
    "anyone between this computer and the server can read and change what is sent";

}  // namespace tarnvik::db
