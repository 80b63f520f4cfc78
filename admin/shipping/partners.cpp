/*
 * Checks and stores trading-partner keys. create_key validates the fields before opening a
 * transaction, then stores the key and its audit row together. revoke_key locks the key's row,
 * refuses a missing or revoked key and audits the revocation. A refusal or any other exception
 * inside the transaction rolls it back and is thrown again.
 */
#include "admin/shipping/partners.h"

#include "admin/shipping/pallets.h"
#include "common/clock.h"
#include "common/gs1.h"
#include "common/utf8.h"

namespace tarnvik::admin::shipping {

namespace {

[[noreturn]] void refuse(std::string key, std::vector<std::string> values = {}) {
    throw Refused({std::move(key), std::move(values)});
}

db::Date today() {
    const LocalDateTime now = clock().now();
    return {now.year, now.month, now.day};
}

// The audit row names the partner where a box's row names its token: the column holds
// 36 characters.
std::string audit_name(const std::string& name) {
    // Cut by decoded characters, not bytes, so a multibyte character is never split; e.g. a
    // 40-character name keeps its first 36.
    std::u32string characters = decode_utf8(name);
    if (characters.size() > 36) characters.resize(36);
    return encode_utf8(characters);
}

}  // namespace

db::NewPartnerKey create_key(db::Connection& connection, const PartnerFields& fields, const std::string& actor) {
    // The checks run in this order and stop at the first failure; none of them opens a
    // transaction.
    if (fields.name.empty()) refuse("partner_name_missing");
    if (decode_utf8(fields.name).size() > PARTNER_NAME_MAX_CHARACTERS)
        refuse("partner_name_too_long", {std::to_string(PARTNER_NAME_MAX_CHARACTERS)});
    if (!fields.gln.empty() && !gs1::gln_valid(fields.gln)) refuse("gln_wrong", {fields.gln});
    if (fields.scope == db::PartnerScope::shipped_to_gln && fields.gln.empty()) refuse("partner_gln_needed");
    connection.begin();
    try {
        db::NewPartnerKey made = db::create_partner_key(connection, fields.name, fields.scope, fields.gln, actor);
        write_shipping_audit(connection, actor,
                             {"create_key", made.partner.id, audit_name(fields.name), "", 0, 0, today()});
        connection.commit();
        return made;
    } catch (...) {
        connection.rollback();
        throw;
    }
}

void revoke_key(db::Connection& connection, long long key_id, const std::string& actor) {
    connection.begin();
    try {
        // FOR UPDATE holds the row until commit or rollback, so two revocations of one key cannot
        // both pass the check.
        const auto rows = connection.execute(
            "SELECT name, revoked_at IS NOT NULL AS revoked FROM partner_keys WHERE id = ? FOR UPDATE",
            {key_id}).rows;
        if (rows.empty()) refuse("key_not_found", {std::to_string(key_id)});
        const std::string name = rows.front()["name"].text();
        // Either the flag read here or a false result from db::revoke_partner_key counts as
        // already revoked.
        if (rows.front()["revoked"].integer() || !db::revoke_partner_key(connection, key_id, actor))
            refuse("key_already_revoked", {name});
        write_shipping_audit(connection, actor, {"revoke_key", key_id, audit_name(name), "", 0, 0, today()});
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
}

}  // namespace tarnvik::admin::shipping
