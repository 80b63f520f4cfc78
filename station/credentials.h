#pragma once

#include "common/db/connection.h"

#include <string>

namespace tarnvik::station {

// Whether some employee registered under `token` has `password`. Only the token
// goes to the database; each stored password (an Argon2id hash, or a plain text
// from before hashing) is checked here. Throws db::DbError when the database fails.
bool credentials_match(db::Connection& connection, const std::string& token, const std::string& password);

}  // namespace tarnvik::station
