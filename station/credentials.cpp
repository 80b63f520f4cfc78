#include "station/credentials.h"

#include "common/password.h"

#include <iostream>

namespace tarnvik::station {

namespace {

// A users table made before passwords were hashed may keep a column too narrow for
// a hash; such rows keep their plain password rather than a cut hash.
bool password_column_holds(db::Connection& connection, std::size_t length) {
    const auto result = connection.execute(
        "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'users' AND COLUMN_NAME = 'PASSWORD'");
    if (result.rows.empty() || !result.rows.front()[0].is_integer()) return false;
    return result.rows.front()[0].integer() >= static_cast<long long>(length);
}

void rehash(db::Connection& connection, const db::Value& register_number, const std::string& plain) {
    try {
        const std::string hash = hash_password(plain);
        if (!password_column_holds(connection, hash.size())) return;
        connection.execute("UPDATE users SET PASSWORD = ? WHERE REGISTER = ? AND PASSWORD = ?",
                           {hash, register_number.integer(), plain});
        connection.commit();
    } catch (const std::exception& error) {
        // The operator is signed in either way; the row is tried again next time.
        std::cerr << "Could not rehash a plain password: " << error.what() << std::endl;
    }
}

}  // namespace

std::optional<std::string> credentials_match(db::Connection& connection, const std::string& token,
                                             const std::string& password) {
    const auto result =
        connection.execute("SELECT REGISTER, TOKEN, PASSWORD FROM users WHERE TOKEN = ?", {token});
    for (const auto& row : result.rows) {
        const db::Value& stored = row["PASSWORD"];
        if (!stored.is_text() || !verify_password(stored.text(), password)) continue;
        if (!is_password_hash(stored.text()) && row["REGISTER"].is_integer())
            rehash(connection, row["REGISTER"], stored.text());
        const db::Value& registered = row["TOKEN"];
        return registered.is_text() ? registered.text() : token;
    }
    return std::nullopt;
}

}  // namespace tarnvik::station
