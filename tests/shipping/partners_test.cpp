/*
 * Tests the admin-level partner functions create_key and revoke_key: the English text of each
 * refusal, and the audit_log rows that creating and revoking write. The fixture shares one
 * TestDatabase across the suite and resets it and its schema before each test. Each test also gets
 * a ScopedClock fixed to one moment, so the dates in the audit rows are predictable. refusal_of
 * runs an action and returns the English text of a thrown Refused, or "accepted" if nothing was
 * thrown; any other exception passes through to the test.
 */
#include "admin/shipping/pallets.h"
#include "admin/shipping/partners.h"
#include "common/db/schema.h"
#include "tests/support/recorders.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

namespace tarnvik::admin::shipping {
namespace {

const std::string GLN = "5601234000016";

class PartnersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override {
        database->reset();
        ASSERT_TRUE(db::ensure_schema(db::mysqlcon()).empty());
    }
    static std::string refusal_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const Refused& refused) {
            return refused.refusal().text("en").toStdString();
        }
        return "accepted";
    }
    // Each audit row is flattened to "action record_id qr_token actor date" in id order, so one
    // vector comparison checks both the content and the order.
    static std::vector<std::string> audit_rows() {
        std::vector<std::string> rows;
        for (const auto& row : database->execute("SELECT action, record_id, qr_token, actor, date FROM audit_log "
                                                 "ORDER BY id").rows)
            rows.push_back(row[0].text() + " " + row[1].display() + " " + row[2].text() + " " + row[3].text() + " " +
                           row[4].display());
        return rows;
    }

    static inline test::TestDatabase* database = nullptr;
    // A fresh clock for each test; it fixes the date that create_key and revoke_key record in the
    // audit log.
    test::ScopedClock clock{{2026, 12, 18, 9, 30, 0}};
};

TEST_F(PartnersTest, AKeyThatCannotWorkIsRefusedAndNothingIsStored) {
    const struct {
        PartnerFields fields;
        std::string refusal;
    } cases[] = {
        {{"", GLN, db::PartnerScope::all_events}, "Type the partner's name."},
        {{std::string(91, 'n'), "", db::PartnerScope::all_events}, "The name may have at most 90 characters."},
        {{"Mercado", "5601234000013", db::PartnerScope::all_events}, "The GLN 5601234000013 has a wrong check digit."},
        {{"Mercado", "560123400001", db::PartnerScope::shipped_to_gln}, "The GLN 560123400001 has a wrong check digit."},
        {{"Mercado", "", db::PartnerScope::shipped_to_gln}, "A key for goods shipped to a GLN needs the partner's GLN."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(refusal_of([&] { create_key(db::mysqlcon(), c.fields, "office"); }), c.refusal);
    }
    // Refused keys leave nothing behind: no key row and no audit row.
    EXPECT_EQ(database->count("partner_keys"), 0);
    EXPECT_EQ(database->count("audit_log"), 0);
    // 90 characters of 2 bytes each fit.
    std::string longest;
    // "ç" takes two bytes in UTF-8, so this name is 180 bytes. Its acceptance shows the 90 limit
    // counts characters, not bytes.
    for (int i = 0; i < 90; ++i) longest += "ç";
    EXPECT_EQ(refusal_of([&] { create_key(db::mysqlcon(), {longest, "", db::PartnerScope::all_events}, "office"); }),
              "accepted");
}

TEST_F(PartnersTest, CreatingAndRevokingAreInTheAuditTrail) {
    const auto made = create_key(db::mysqlcon(), {"Mercado Central", GLN, db::PartnerScope::shipped_to_gln}, "ana");
    EXPECT_EQ(db::find_partner_key(db::mysqlcon(), made.key), made.partner);
    revoke_key(db::mysqlcon(), made.partner.id, "bruno");
    EXPECT_EQ(db::find_partner_key(db::mysqlcon(), made.key), std::nullopt);
    // Revoking an already revoked key is refused with the partner's name, and a number with no key
    // gets its own refusal; neither adds an audit row, as the check of exactly two rows below
    // shows.
    EXPECT_EQ(refusal_of([&] { revoke_key(db::mysqlcon(), made.partner.id, "bruno"); }),
              "The key of Mercado Central was already revoked.");
    EXPECT_EQ(refusal_of([&] { revoke_key(db::mysqlcon(), 999, "bruno"); }), "No key has the number 999.");
    const std::string id = std::to_string(made.partner.id);
    // Each audit row carries the key's id as record_id and the partner's name in the qr_token
    // column, and both rows here record the fixed clock's date.
    EXPECT_EQ(audit_rows(), (std::vector<std::string>{"create_key " + id + " Mercado Central ana 2026-12-18",
                                                      "revoke_key " + id + " Mercado Central bruno 2026-12-18"}));
    // key_part is 12 characters of the key after its "tvk_" prefix. No cell of any audit row may
    // contain it, so the log never records the key.
    const std::string key_part = made.key.substr(4, 12);
    for (const auto& row : database->execute("SELECT * FROM audit_log").rows)
        for (const auto& cell : row.values()) EXPECT_EQ(cell.display().find(key_part), std::string::npos);
}

}  // namespace
}  // namespace tarnvik::admin::shipping
