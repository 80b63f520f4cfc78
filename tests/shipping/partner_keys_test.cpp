/*
 * Tests the partner key store on a real test database: making keys, finding a partner from a
 * presented key, revoking, listing, and what the partner_keys table holds. The fixture creates one
 * TestDatabase for the whole suite in SetUpTestSuite and frees it in TearDownTestSuite. Before
 * each test it resets the database and requires ensure_schema to return an empty result, so every
 * test starts with an empty partner_keys table. The tests call create_partner_key,
 * find_partner_key, revoke_partner_key, list_partner_keys and partner_key_hash directly. They
 * check the returned values and also read the raw rows and index metadata through
 * database->execute.
 */
#include "common/db/partner_keys.h"
#include "common/db/schema.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <stdexcept>

namespace tarnvik::db {
namespace {

const std::string GLN = "5601234000016";

class PartnerKeysTest : public ::testing::Test {
protected:
    // One database serves the whole suite; the reset in SetUp keeps the tests independent of the
    // order they run in.
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override {
        database->reset();
        // ASSERT stops this test's setup at once if ensure_schema reports anything.
        ASSERT_TRUE(ensure_schema(mysqlcon()).empty());
    }

    static inline test::TestDatabase* database = nullptr;
};

TEST_F(PartnerKeysTest, OnlyTheExactLiveKeyFindsItsPartner) {
    const NewPartnerKey made = create_partner_key(mysqlcon(), "Mercado Central", PartnerScope::shipped_to_gln, GLN,
                                                  "office");
    const NewPartnerKey other = create_partner_key(mysqlcon(), "Inspector", PartnerScope::all_events, "", "office");
    // A made key is the prefix "tvk_" followed by exactly 43 characters from A-Z, a-z, 0-9, '_'
    // and '-'.
    EXPECT_TRUE(std::regex_match(made.key, std::regex("tvk_[A-Za-z0-9_-]{43}"))) << made.key;
    const PartnerKey partner{made.partner.id, "Mercado Central", PartnerScope::shipped_to_gln, GLN};
    EXPECT_EQ(made.partner, partner);

    std::string changed = made.key;
    // The last character is swapped between 'A' and 'B', so it always differs from the original
    // whatever that character was.
    changed.back() = changed.back() == 'A' ? 'B' : 'A';
    std::string upper = made.key;
    // The cast to unsigned char keeps std::toupper defined for characters with the high bit set.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each case pairs a presented string with the lookup result it must give: the exact partner
    // for the two live keys and std::nullopt for every near miss, including the stored hash itself
    // and an SQL-like string.
    const struct {
        const char* name;
        std::string presented;
        std::optional<PartnerKey> found;
    } cases[] = {
        {"the key as made", made.key, partner},
        {"another partner's key", other.key, PartnerKey{other.partner.id, "Inspector", PartnerScope::all_events, ""}},
        {"one character changed", changed, std::nullopt},
        {"in upper case", upper, std::nullopt},
        {"a blank after it", made.key + " ", std::nullopt},
        {"its first half", made.key.substr(0, 24), std::nullopt},
        {"the prefix alone", "tvk_", std::nullopt},
        {"empty", "", std::nullopt},
        {"the stored hash itself", partner_key_hash(made.key), std::nullopt},
        {"quotes and a comment", "x' OR '1'='1' -- ", std::nullopt},
        {"10,000 characters", std::string(10000, 'k'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_partner_key(mysqlcon(), c.presented), c.found);
    }
    // None of the eleven lookups, the failed ones included, may add or remove a row: the two made
    // keys are still the only rows.
    EXPECT_EQ(database->count("partner_keys"), 2);
}

TEST_F(PartnerKeysTest, ARevokedKeyIsFoundNoMoreAndKeepsItsFirstRevocation) {
    const NewPartnerKey made = create_partner_key(mysqlcon(), "Mercado Central", PartnerScope::all_events, GLN, "office");
    const NewPartnerKey kept = create_partner_key(mysqlcon(), "Inspector", PartnerScope::all_events, "", "office");
    EXPECT_TRUE(revoke_partner_key(mysqlcon(), made.partner.id, "ana"));
    // A second revocation returns false, and the later assertions show that revoked_by keeps the
    // first revoker.
    EXPECT_FALSE(revoke_partner_key(mysqlcon(), made.partner.id, "bruno")) << "already revoked";
    EXPECT_FALSE(revoke_partner_key(mysqlcon(), 999, "ana")) << "no such key";
    EXPECT_EQ(find_partner_key(mysqlcon(), made.key), std::nullopt);
    EXPECT_EQ(find_partner_key(mysqlcon(), kept.key), kept.partner);

    // list_partner_keys returns revoked keys too, and it orders live keys before revoked ones, so
    // the key made second is listed first here.
    const auto listed = list_partner_keys(mysqlcon());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].partner, kept.partner) << "live keys first";
    EXPECT_EQ(listed[0].revoked_at, "");
    EXPECT_EQ(listed[1].partner, made.partner);
    EXPECT_EQ(listed[1].created_by, "office");
    EXPECT_EQ(listed[1].revoked_by, "ana");
    // The revocation time is listed as a "YYYY-MM-DD HH:MM:SS" string, and an empty string means
    // the key is live.
    EXPECT_TRUE(std::regex_match(listed[1].revoked_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << listed[1].revoked_at;
}

TEST_F(PartnerKeysTest, OnlyTheKeysHashIsStoredUnderAUniqueIndex) {
    const NewPartnerKey made = create_partner_key(mysqlcon(), "Mercado Central", PartnerScope::all_events, "", "office");
    // body is the key without its 4-character prefix. No cell of the row may contain even its
    // first 16 characters, so no column holds the key in plain text.
    const std::string body = made.key.substr(4);
    const auto rows = database->execute("SELECT * FROM partner_keys").rows;
    ASSERT_EQ(rows.size(), 1u);
    for (const Value& cell : rows[0].values()) {
        const std::string text = cell.display();
        EXPECT_EQ(text.find(body.substr(0, 16)), std::string::npos) << text;
    }
    EXPECT_EQ(rows[0]["key_hash"].text(), partner_key_hash(made.key));
    // The stored hash is 64 lowercase hex characters, and it equals partner_key_hash of the issued
    // key.
    EXPECT_TRUE(std::regex_match(rows[0]["key_hash"].text(), std::regex("[0-9a-f]{64}")));
    // information_schema.STATISTICS lists one row per indexed column. A single row with NON_UNIQUE
    // 0 on key_hash means the index covers only that column and is unique.
    const auto index = database->execute(
        "SELECT NON_UNIQUE, COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = 'partner_keys' AND INDEX_NAME = 'partner_keys_hash'").rows;
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0][0].integer(), 0);
    EXPECT_EQ(index[0][1].text(), "key_hash");
}

TEST_F(PartnerKeysTest, ManyKeysNeverCollideAndEachFindsItsOwnPartner) {
    // 300 keys are made in one database to look for duplicate keys or hashes.
    constexpr int kKeys = 300;
    std::set<std::string> keys;
    std::vector<NewPartnerKey> made;
    for (int i = 0; i < kKeys; ++i) {
        made.push_back(create_partner_key(mysqlcon(), "Partner " + std::to_string(i), PartnerScope::all_events, "",
                                          "office"));
        keys.insert(made.back().key);
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(kKeys));
    // The count of distinct hashes must equal the number of keys, so no two keys share a stored
    // hash.
    EXPECT_EQ(database->execute("SELECT COUNT(DISTINCT key_hash) FROM partner_keys").rows.at(0)[0].integer(), kKeys);
    for (const auto& key : made) {
        const auto found = find_partner_key(mysqlcon(), key.key);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id, key.partner.id);
    }
}

// Each invalid input must throw std::invalid_argument before anything is written, and the row
// count of 0 checks that afterwards.
TEST_F(PartnerKeysTest, AKeyThatCannotBeRightIsNotMade) {
    const struct {
        const char* name;
        std::string partner;
        PartnerScope scope;
        std::string gln;
    } cases[] = {
        {"no name", "", PartnerScope::all_events, ""},
        {"a wrong check digit", "Mercado", PartnerScope::all_events, "5601234000013"},
        {"twelve digits", "Mercado", PartnerScope::all_events, "560123400001"},
        {"goods shipped to no GLN", "Mercado", PartnerScope::shipped_to_gln, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(create_partner_key(mysqlcon(), c.partner, c.scope, c.gln, "office"), std::invalid_argument);
    }
    EXPECT_EQ(database->count("partner_keys"), 0);
    // The raw INSERT goes past create_partner_key, so the refusal shown here comes from a rule in
    // the table itself.
    EXPECT_THROW(mysqlcon().execute("INSERT INTO partner_keys (name, scope, key_hash, created_by) "
                                    "VALUES ('x', 'gln', REPEAT('a', 64), 'office')"),
                 DbError)
        << "the table itself refuses a GLN scope without a GLN";
}

}  // namespace
}  // namespace tarnvik::db
