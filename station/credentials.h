#pragma once

#include "common/db/connection.h"

#include <optional>
#include <string>

namespace tarnvik::station {

// The TOKEN, as registered, of the employee row under `token` that has `password`;
// nothing when no row has it. The database matches tokens without regard to case,
// so the registered spelling is what the records carry. Only the token goes to the
// database; each stored password (an Argon2id hash, or a plain text from before
// hashing) is checked here. A matching row that still holds a plain password is
// rehashed when its column can hold a hash. Throws db::DbError when the database fails.
std::optional<std::string> credentials_match(db::Connection& connection, const std::string& token,
                                             const std::string& password);

}  // namespace tarnvik::station
