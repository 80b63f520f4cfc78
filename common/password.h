#pragma once

#include <string>

namespace tarnvik {

// An Argon2id hash string of the password, with its own random salt.
std::string hash_password(const std::string& password);

// Whether a stored password is a hash string rather than a password kept as typed.
bool is_password_hash(const std::string& stored);

// Whether the typed password matches what the database holds: an Argon2id hash
// string, or (rows written before passwords were hashed) the password itself,
// compared in constant time.
bool verify_password(const std::string& stored, const std::string& typed);

}  // namespace tarnvik
