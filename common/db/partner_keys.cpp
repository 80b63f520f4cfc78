/*
 * Makes, hashes, looks up, lists and revokes trading partners' keys, kept as rows of partner_keys.
 * A new key is random bytes encoded as text behind a fixed prefix, and only its BLAKE2b hash
 * reaches the database. A presented key is found by hashing it the same way and reading the
 * unrevoked row with that hash. Each function that hashes or draws random bytes first calls
 * ensure_sodium, and lookup and listing share the row-to-PartnerKey mapping.
 */
#include "common/db/partner_keys.h"

#include "common/gs1.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace tarnvik::db {

namespace {

constexpr std::string_view KEY_PREFIX = "tvk_";
constexpr std::size_t KEY_BYTES = 32;
// Far above any key made here; a longer header is not hashed at all.
constexpr std::size_t LONGEST_PRESENTED_KEY = 256;

// sodium_init runs once, on the first call, and its outcome is kept: after a failed start every
// later call throws as well.
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// A NULL cell becomes empty text, so a partner without a GLN, or a key never revoked, reads as
// empty.
std::string text_of(const Value& value) { return value.is_null() ? std::string() : value.display(); }

PartnerKey partner_of(const Row& row) {
    PartnerKey partner;
    partner.id = row["id"].integer();
    partner.name = text_of(row["name"]);
    partner.gln = text_of(row["gln"]);
    // A stored scope text other than "all" or "gln" is read as shipped_to_gln.
    partner.scope = partner_scope_of(text_of(row["scope"])).value_or(PartnerScope::shipped_to_gln);
    return partner;
}

}  // namespace

std::string_view partner_scope_text(PartnerScope scope) {
    return scope == PartnerScope::all_events ? "all" : "gln";
}

std::optional<PartnerScope> partner_scope_of(std::string_view text) {
    if (text == "all") return PartnerScope::all_events;
    if (text == "gln") return PartnerScope::shipped_to_gln;
    return std::nullopt;
}

std::string make_partner_key() {
    ensure_sodium();
    std::array<unsigned char, KEY_BYTES> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // For 32 bytes without padding the encoding is 43 characters, and the array also holds the
    // terminating NUL (44 in all), so the key is 4 + 43 = 47 characters.
    std::array<char, sodium_base64_ENCODED_LEN(KEY_BYTES, variant)> text;
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    // Both buffers are wiped once their content has been copied on, so the key's material does not
    // stay behind in them.
    sodium_memzero(bytes.data(), bytes.size());
    std::string key = std::string(KEY_PREFIX) + text.data();
    sodium_memzero(text.data(), text.size());
    return key;
}

std::string partner_key_hash(std::string_view key) {
    ensure_sodium();
    std::array<unsigned char, crypto_generichash_BYTES> digest;
    // No key is passed (nullptr, 0), so this is a plain 32-byte digest. sodium_bin2hex turns it
    // into 64 digits plus the NUL the array makes room for.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                       nullptr, 0);
    std::array<char, crypto_generichash_BYTES * 2 + 1> hex;
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return hex.data();
}

std::optional<PartnerKey> find_partner_key(Connection& connection, std::string_view presented_key) {
    // Checked before hashing, so an empty or overlong header never reaches the hash or the
    // database.
    if (presented_key.empty() || presented_key.size() > LONGEST_PRESENTED_KEY) return std::nullopt;
    const std::string hash = partner_key_hash(presented_key);
    // The query itself leaves out revoked rows, so a revoked key reads the same as an unknown one.
    const auto rows = connection.execute(
        "SELECT id, name, gln, scope, key_hash FROM partner_keys WHERE key_hash = ? AND revoked_at IS NULL",
        {hash}).rows;
    if (rows.empty()) return std::nullopt;
    // The index found the row; the comparison that decides does not stop at the first
    // differing character.
    const std::string stored = text_of(rows.front()["key_hash"]);
    if (stored.size() != hash.size() || sodium_memcmp(stored.data(), hash.data(), hash.size()) != 0)
        return std::nullopt;
    return partner_of(rows.front());
}

NewPartnerKey create_partner_key(Connection& connection, const std::string& name, PartnerScope scope,
                                 const std::string& gln, const std::string& actor) {
    // All three checks run before a key is made, so invalid input draws no random bytes and writes
    // nothing.
    if (name.empty()) throw std::invalid_argument("a partner's key needs the partner's name");
    if (!gln.empty() && !gs1::gln_valid(gln)) throw std::invalid_argument("the GLN " + gln + " is not valid");
    if (scope == PartnerScope::shipped_to_gln && gln.empty())
        throw std::invalid_argument("a key for goods shipped to a GLN needs the GLN");
    NewPartnerKey made;
    made.key = make_partner_key();
    const auto result = connection.execute(
        "INSERT INTO partner_keys (name, gln, scope, key_hash, created_by) VALUES (?, ?, ?, ?, ?)",
        {name, gln.empty() ? Param(Null{}) : Param(gln), std::string(partner_scope_text(scope)),
         partner_key_hash(made.key), actor});
    // The id is the insert id the INSERT reported; the braces follow PartnerKey's field order: id,
    // name, scope, gln.
    made.partner = {static_cast<long long>(result.insert_id), name, scope, gln};
    return made;
}

std::vector<PartnerKeyRow> list_partner_keys(Connection& connection) {
    // revoked_at IS NOT NULL is 0 for live keys and 1 for revoked ones, so live keys sort first,
    // and within each group the higher id comes first.
    const auto rows = connection.execute(
        "SELECT id, name, gln, scope, DATE_FORMAT(created_at, '%Y-%m-%d %H:%i:%s') AS created_at, created_by, "
        "DATE_FORMAT(revoked_at, '%Y-%m-%d %H:%i:%s') AS revoked_at, revoked_by "
        "FROM partner_keys ORDER BY revoked_at IS NOT NULL, id DESC").rows;
    std::vector<PartnerKeyRow> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows)
        keys.push_back({partner_of(row), text_of(row["created_at"]), text_of(row["created_by"]),
                        text_of(row["revoked_at"]), text_of(row["revoked_by"])});
    return keys;
}

bool revoke_partner_key(Connection& connection, long long id, const std::string& actor) {
    // The revoked_at IS NULL condition leaves an already revoked row untouched, so affected_rows
    // is 0 for it, as for an unknown id.
    return connection.execute(
               "UPDATE partner_keys SET revoked_at = NOW(), revoked_by = ? WHERE id = ? AND revoked_at IS NULL",
               {actor, id}).affected_rows == 1;
}

}  // namespace tarnvik::db
