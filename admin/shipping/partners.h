#pragma once

#include "common/db/connection.h"
#include "common/db/partner_keys.h"

#include <string>
#include <vector>

namespace tarnvik::admin::shipping {

// What the administrator typed for a trading partner's key, trimmed.
struct PartnerFields {
    std::string name;
    std::string gln;  // optional unless the scope is shipped_to_gln
    db::PartnerScope scope = db::PartnerScope::all_events;
};

// The longest name partner_keys holds, in characters.
inline constexpr std::size_t PARTNER_NAME_MAX_CHARACTERS = 90;

// Makes a key for the partner and records it in the audit trail; the key text is in the
// result and nowhere else. Refuses (shipping::Refused) a missing or too long name, a GLN
// with a wrong check digit and a GLN scope without a GLN; nothing is stored then.
db::NewPartnerKey create_key(db::Connection& connection, const PartnerFields& fields, const std::string& actor);

// Revokes the key and records it in the audit trail. Refuses a key that is not there or
// was revoked before.
void revoke_key(db::Connection& connection, long long key_id, const std::string& actor);

}  // namespace tarnvik::admin::shipping
