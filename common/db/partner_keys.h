#pragma once

#include "common/db/connection.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::db {

// What a trading partner's key lets it see: every event, or only those of goods shipped
// to its own GLN.
enum class PartnerScope { all_events, shipped_to_gln };

// The stored text of a scope ("all", "gln") and back; nothing for any other text.
std::string_view partner_scope_text(PartnerScope scope);
std::optional<PartnerScope> partner_scope_of(std::string_view text);

// A live key's partner, as the verification service checks a request against it.
struct PartnerKey {
    long long id = 0;
    std::string name;
    PartnerScope scope = PartnerScope::all_events;
    std::string gln;  // 13 digits; empty when the partner has none (scope all_events only)
    bool operator==(const PartnerKey&) const = default;
};

// The partner whose key was presented (an HTTP header's value, as sent). Nothing for an
// empty, unknown or revoked key. One indexed read of the key's hash; the key itself is
// never stored, logged or sent to the server. Failures of the database throw DbError.
std::optional<PartnerKey> find_partner_key(Connection& connection, std::string_view presented_key);

// "tvk_" and 43 characters of unpadded base64url: 256 random bits, safe in a URL or a
// header as it is.
std::string make_partner_key();
// The 64 lowercase hexadecimal digits of the key's BLAKE2b-256 hash, as partner_keys
// stores it. A hash without a secret of its own is enough for a random 256-bit key.
std::string partner_key_hash(std::string_view key);

// A key just made: its row and the key text, to be shown once and then forgotten.
struct NewPartnerKey {
    PartnerKey partner;
    std::string key;
};

// Stores a new key's hash for `name`. Throws std::invalid_argument for an empty name, a
// GLN that is not 13 digits with a correct check digit, and scope shipped_to_gln without
// a GLN; DbError for the database. Runs in the caller's transaction when there is one.
NewPartnerKey create_partner_key(Connection& connection, const std::string& name, PartnerScope scope,
                                 const std::string& gln, const std::string& actor);

// A key as the administration program lists it; the times "YYYY-MM-DD HH:MM:SS".
struct PartnerKeyRow {
    PartnerKey partner;
    std::string created_at;
    std::string created_by;
    std::string revoked_at;  // empty while the key works
    std::string revoked_by;
};

// Every key, live ones first, then the newest first.
std::vector<PartnerKeyRow> list_partner_keys(Connection& connection);

// Ends the key: it is found no more. False when there is no such key or it was revoked
// before (the first revocation's time and author are kept). Runs in the caller's
// transaction when there is one.
bool revoke_partner_key(Connection& connection, long long id, const std::string& actor);

}  // namespace tarnvik::db
