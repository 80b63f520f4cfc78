#include "station/credentials.h"

#include "common/password.h"

namespace tarnvik::station {

bool credentials_match(db::Connection& connection, const std::string& token, const std::string& password) {
    const auto result = connection.execute("SELECT TOKEN, PASSWORD FROM users WHERE TOKEN = ?", {token});
    for (const auto& row : result.rows) {
        const db::Value& stored = row["PASSWORD"];
        if (stored.is_text() && verify_password(stored.text(), password)) return true;
    }
    return false;
}

}  // namespace tarnvik::station
