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
    // TLS: with any of these the connection is encrypted or refused, never plain.
    std::string ssl_ca;    // the CA file that signed the server's certificate
    std::string ssl_cert;  // the client's own certificate and key, when the server asks for one
    std::string ssl_key;
    // Check the server's certificate and host name. A given CA is always checked against
    // (the client library does so); without one, the system's CAs are used.
    bool ssl_verify = false;
    bool uses_tls() const { return !ssl_ca.empty() || !ssl_cert.empty() || !ssl_key.empty() || ssl_verify; }
};

// The programs' long-lived connection defaults to "localhost"; the verification
// service's short-lived ones to "127.0.0.1". Everything else is shared.
enum class ConnectionRole { Program, VerificationService };

// Name of the settings file in the working directory that holds the connection
// settings (one "key = value" per line: host, port, user, password, database).
inline constexpr const char* DATABASE_SETTINGS_FILE = "database.conf";

// Environment variables TARNVIK_DB_HOST, _PORT, _USER, _PASSWORD, _NAME, _SSL_CA,
// _SSL_CERT, _SSL_KEY, _SSL_VERIFY win over the settings file (keys host, port, user,
// password, database, ssl_ca, ssl_cert, ssl_key, ssl_verify); then the defaults apply.
// A port without a host means TCP to 127.0.0.1. The host may list several servers of a
// cluster: "h1:3306,h2:3306". ssl_verify is yes or no, by default yes with an ssl_ca
// and no without. A bad port or ssl_verify throws std::runtime_error.
ConnectionSettings load_connection_settings(ConnectionRole role);

}  // namespace tarnvik::db
