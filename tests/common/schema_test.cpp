/*
 * Runs the schema code against a live test database. ensure_schema makes each missing table with
 * one statement and sends nothing when all exist. It widens an older users table and adds the
 * pallet tables to an older database, keeping its rows. The pallet tables are then shown to refuse
 * impossible rows and to let only one of two concurrent windows add a given box. The last two
 * tests need no server: they check how missing_table reads a server error, its texts in each
 * language, and how classify and is_connection_loss sort error codes.
 */
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarnvik::db {
namespace {

class SchemaTest : public ::testing::Test {
protected:
    // One TestDatabase serves the whole suite; it is created before the first test and deleted
    // after the last. reset before each test leaves no tables behind, as the first test's count of
    // eleven new tables shows.
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override { database->reset(); }
    // The counters are cumulative for the session, so tests compare differences; they only mean
    // something while mysqlcon() keeps the same session between two reads. The server returns them
    // as text, and stoll turns each into a number before summing.
    static long long schema_statements() {
        // Every CREATE and ALTER this session sent, whether or not it changed anything.
        long long count = 0;
        for (const auto& row : mysqlcon().execute("SELECT VARIABLE_NAME, VARIABLE_VALUE FROM "
                                                  "information_schema.SESSION_STATUS WHERE VARIABLE_NAME IN "
                                                  "('COM_CREATE_TABLE', 'COM_ALTER_TABLE')").rows)
            count += std::stoll(row[1].text());
        return count;
    }
    // An inline static member needs no separate definition outside the class.
    static inline test::TestDatabase* database = nullptr;
};

TEST_F(SchemaTest, EveryMissingTableIsMadeOnceAndNothingIsSentWhenAllAreThere) {
    const long long before = schema_statements();
    // An empty result is the expected outcome of a successful run.
    EXPECT_TRUE(ensure_schema(mysqlcon()).empty());
    // Eleven tables, each made by one CREATE, and no ALTER on a fresh database.
    EXPECT_EQ(schema_statements() - before, 11);
    for (const char* table : {"users", "batch", "requests", "audit_log", "weighing_details", "register_audit",
                              "shipments", "pallets", "pallet_boxes", "sscc_serials", "partner_keys"})
        EXPECT_EQ(database->count(table), 0) << table;

    const long long made = schema_statements();
    EXPECT_TRUE(ensure_schema(mysqlcon()).empty());
    // The second pass must send no statement at all, not even one that would change nothing.
    EXPECT_EQ(schema_statements(), made) << "a cluster would replicate each statement beside the Sends";

    database->execute("DROP TABLE audit_log");
    EXPECT_TRUE(ensure_schema(mysqlcon()).empty());
    EXPECT_EQ(schema_statements() - made, 1) << "only the missing one";
}

TEST_F(SchemaTest, AnOlderUsersTableIsWidenedOnceAndKeepsItsRows) {
    // A users table in an older shape, with PASSWORD as VARCHAR(30) and one row in it.
    database->execute("CREATE TABLE users (REGISTER INT AUTO_INCREMENT PRIMARY KEY, TOKEN VARCHAR(30), "
                      "PASSWORD VARCHAR(30), NAME VARCHAR(30))");
    database->execute("INSERT INTO users (TOKEN, PASSWORD, NAME) VALUES ('op1', 'plain', 'Ana')");
    EXPECT_TRUE(ensure_schema(mysqlcon()).empty());
    EXPECT_EQ(password_column_width(mysqlcon()), schema::PASSWORD_COLUMN_WIDTH);
    // The stored password survives the ALTER unchanged.
    EXPECT_EQ(database->execute("SELECT PASSWORD FROM users").rows.at(0)[0].text(), "plain");
    const long long widened = schema_statements();
    // Called again only to count: a second widening would raise the counter.
    ensure_schema(mysqlcon());
    EXPECT_EQ(schema_statements(), widened);
}

TEST_F(SchemaTest, ADatabaseFromBeforePalletsGetsTheirTablesAndKeepsItsRows) {
    // The six tables of the older schema, made from the schema's own CREATE statements.
    for (const char* statement : {schema::CREATE_USERS, schema::CREATE_BATCH, schema::CREATE_REQUESTS,
                                  schema::CREATE_AUDIT_LOG, schema::CREATE_WEIGHING_DETAILS,
                                  schema::CREATE_REGISTER_AUDIT})
        database->execute(statement);
    database->execute("INSERT INTO requests (Users, batch, weight, Amount, date, qr_token) "
                      "VALUES ('op1', 'B1', '1.5', 1, '2026-03-09', 't1')");
    const long long before = schema_statements();
    EXPECT_TRUE(ensure_schema(mysqlcon()).empty());
    // Five new tables are made, and nothing is sent for the six that already exist.
    EXPECT_EQ(schema_statements() - before, 5) << "shipments, pallets, pallet_boxes, sscc_serials, partner_keys";
    EXPECT_EQ(database->count("requests"), 1);
    const auto tables = database->execute(
        "SELECT TABLE_NAME, ENGINE, TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME IN ('shipments', 'pallets', 'pallet_boxes', 'sscc_serials', 'partner_keys')").rows;
    ASSERT_EQ(tables.size(), 5u);
    for (const auto& table : tables) {
        EXPECT_EQ(table[1].text(), "InnoDB") << table[0].text();
        // Only the prefix is checked, so any utf8mb4 collation passes.
        EXPECT_TRUE(table[2].text().starts_with("utf8mb4_")) << table[0].text();
    }
}

class PalletTablesTest : public SchemaTest {
protected:
    // Each pallet test starts from a reset database with the full schema. An ASSERT failure in
    // SetUp stops the test before its body runs.
    void SetUp() override {
        SchemaTest::SetUp();
        ASSERT_TRUE(ensure_schema(mysqlcon()).empty());
    }
    // Only created_by is given, so every other column takes its default; the state is later
    // expected to be open.
    static long long new_pallet(Connection& connection) {
        return static_cast<long long>(
            connection.execute("INSERT INTO pallets (created_by) VALUES ('office')").insert_id);
    }
    // Checks that classify calls the failure Refused, then returns the server's error code. A
    // return of 0 means the statement went through, which then fails the caller's comparison.
    static unsigned refusal(const std::string& statement, const std::vector<Param>& params = {}) {
        try {
            mysqlcon().execute(statement, params);
        } catch (const DbError& error) {
            EXPECT_EQ(classify(error), ErrorKind::Refused) << error.what();
            return error.code();
        }
        return 0;
    }
};

TEST_F(PalletTablesTest, WhatCannotBeTrueIsRefused) {
    const long long pallet = new_pallet(mysqlcon());
    // The first pallet is closed with this SSCC, so giving it to another pallet must collide.
    const std::string sscc = "106141412345678908";
    mysqlcon().execute("UPDATE pallets SET state = 'closed', sscc = ?, closed_at = NOW(), closed_by = 'office' "
                       "WHERE id = ?", {sscc, pallet});
    const long long other = new_pallet(mysqlcon());
    const struct {
        const char* name;
        std::string statement;
        std::vector<Param> params;
        // The expected error number: 4025 where the table's own checks refuse a row, 1062 for a
        // duplicate key, and 1452 for a reference to a row that is not there.
        unsigned code;
    } cases[] = {
        {"a closed pallet without an SSCC", "UPDATE pallets SET state = 'closed', closed_at = NOW() WHERE id = ?",
         {other}, 4025},
        {"a state nobody knows", "UPDATE pallets SET state = 'lost' WHERE id = ?", {other}, 4025},
        {"an SSCC given twice", "UPDATE pallets SET sscc = ? WHERE id = ?", {sscc, other}, 1062},
        {"a box on a pallet that is not there", "INSERT INTO pallet_boxes (qr_token, pallet_id, added_by) "
         "VALUES ('t1', ?, 'office')", {other + 100}, 1452},
        {"a pallet on a shipment that is not there", "UPDATE pallets SET shipment_id = 99 WHERE id = ?", {other}, 1452},
        {"a shipment despatched at no time", "INSERT INTO shipments (state, recipient_name, recipient_street, "
         "recipient_city, created_by) VALUES ('despatched', 'R', 'S', 'C', 'office')", {}, 4025},
    };
    // other + 100 cannot exist: only two pallets were inserted after the reset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.statement, c.params), c.code);
    }
    // After every refusal the other pallet is still open, so no refused statement left a change
    // behind.
    EXPECT_EQ(database->execute("SELECT state, sscc FROM pallets WHERE id = ?", {other}).rows.at(0)[0].text(), "open");
}

TEST_F(PalletTablesTest, AShipmentKeepsItsRecipientAsTyped) {
    // Multibyte characters and an apostrophe, passed as a parameter, must come back byte for byte.
    const std::string name = "Mercearia Tr\xC3\xAAs Irm\xC3\xA3os \xF0\x9F\x8D\x8E O'Brien";
    const long long shipment = static_cast<long long>(
        mysqlcon()
            .execute("INSERT INTO shipments (recipient_name, recipient_street, recipient_city, recipient_gln, "
                     "order_number, despatch_date, created_by) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     {name, std::string("Rua Augusta 1"), std::string("1100-048 Lisboa"),
                      std::string("5601234000009"), std::string("PO-77"), Date{2026, 3, 10}, std::string("office")})
            .insert_id);
    const long long pallet = new_pallet(mysqlcon());
    mysqlcon().execute("UPDATE pallets SET shipment_id = ? WHERE id = ?", {shipment, pallet});
    const auto row = database
                         ->execute("SELECT s.recipient_name, s.state, s.despatch_date, p.id FROM shipments s "
                                   "JOIN pallets p ON p.shipment_id = s.id")
                         .rows.at(0);
    EXPECT_EQ(row[0].text(), name);
    EXPECT_EQ(row[1].text(), "open");
    // The extra parentheses stop the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(row[2].date(), (Date{2026, 3, 10}));
    EXPECT_EQ(row[3].integer(), pallet);
}

TEST_F(PalletTablesTest, OfTwoWindowsAddingTheSameBoxOneWins) {
    constexpr int kBoxes = 40;
    const long long pallets[2] = {new_pallet(mysqlcon()), new_pallet(mysqlcon())};
    std::atomic<int> ready{0};
    int added[2] = {0, 0};
    std::vector<std::string> unexpected[2];
    // Each window opens its own Connection, so the two inserts race on the server rather than
    // sharing one client.
    auto window = [&](int which) {
        Connection connection(database->settings());
        // A spin barrier: each thread counts itself in and waits for the other, so both loops
        // start together.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        // Both windows insert the same forty tokens, each onto its own pallet. Any refusal other
        // than 1062 is recorded as unexpected, so the check below shows qr_token is unique across
        // pallets.
        for (int box = 0; box < kBoxes; ++box) {
            try {
                connection.execute("INSERT INTO pallet_boxes (qr_token, pallet_id, added_by) VALUES (?, ?, ?)",
                                   {"box-" + std::to_string(box), pallets[which], "window " + std::to_string(which)});
                // added and unexpected have one slot per thread, and the main thread reads them
                // only after both joins, so they need no lock.
                ++added[which];
            } catch (const DbError& error) {
                if (error.code() != 1062) unexpected[which].push_back(error.what());
            }
        }
    };
    std::thread first(window, 0), second(window, 1);
    first.join();
    second.join();
    EXPECT_TRUE(unexpected[0].empty() && unexpected[1].empty()) << "only duplicate keys refuse a box";
    // Forty successes in all: each token was added exactly once, by one window or the other.
    EXPECT_EQ(added[0] + added[1], kBoxes);
    EXPECT_EQ(database->count("pallet_boxes"), kBoxes);
    EXPECT_EQ(database->execute("SELECT COUNT(DISTINCT qr_token) FROM pallet_boxes").rows.at(0)[0].integer(), kBoxes);
}

TEST(MissingTable, TheTableIsNamedFromTheServersErrorAndTheBoxInEachLanguage) {
    // The name is taken from between the quotes, without the schema prefix.
    EXPECT_EQ(missing_table(DbError(1146, "42S02", "Table 'tarnvik.requests' doesn't exist")), "requests");
    EXPECT_EQ(missing_table(DbError(1146, "42S02", "Table 'audit_log' doesn't exist")), "audit_log");
    // Other errors give no name, even when their text names a table.
    EXPECT_EQ(missing_table(DbError(1142, "42000", "INSERT command denied for table 'requests'")), std::nullopt);
    EXPECT_EQ(missing_table_text("requests", "en"),
              "The table requests does not exist yet. Start the administration program once to create it.");
    EXPECT_EQ(missing_table_text("requests", "pt"),
              "A tabela requests ainda não existe. Inicie o programa de administração uma vez para criá-la.");
    EXPECT_EQ(missing_table_text("requests", "es"),
              "La tabla requests todavía no existe. Inicie el programa de administración una vez para crearla.");
    // An unknown language gives the Portuguese text.
    EXPECT_EQ(missing_table_text("batch", "xx"), missing_table_text("batch", "pt"));
}

TEST(ErrorKinds, EachFailureHasOneMeaning) {
    const struct {
        unsigned code;
        const char* sqlstate;
        ErrorKind kind;
        // Whether is_connection_loss reports this failure as a lost connection.
        bool loss;
    } cases[] = {
        {2002, "HY000", ErrorKind::ConnectionLost, true},  // cannot connect
        {2006, "HY000", ErrorKind::ConnectionLost, true},  // gone away
        {2013, "HY000", ErrorKind::ConnectionLost, true},  // lost during the query
        {2026, "HY000", ErrorKind::ConnectionLost, true},  // TLS failed
        {1158, "08S01", ErrorKind::ConnectionLost, true},  // network read error, by its SQLSTATE
        {1040, "08004", ErrorKind::ConnectionLost, true},  // too many connections
        {4031, "HY000", ErrorKind::ConnectionLost, true},  // closed as idle
        {1047, "08S01", ErrorKind::NodeUnusable, false},   // cluster node not ready
        {1290, "HY000", ErrorKind::NodeUnusable, false},   // read-only
        {1792, "25006", ErrorKind::NodeUnusable, false},
        {1836, "HY000", ErrorKind::NodeUnusable, false},
        {1053, "08S01", ErrorKind::NodeUnusable, true},    // shutting down: a write may have gone through
        {1927, "70100", ErrorKind::NodeUnusable, true},    // killed
        {1213, "40001", ErrorKind::Conflict, false},
        {1205, "HY000", ErrorKind::Conflict, false},
        {1146, "42S02", ErrorKind::Refused, false},
        {1062, "23000", ErrorKind::Refused, false},
        {1406, "22001", ErrorKind::Refused, false},
        {1142, "42000", ErrorKind::Refused, false},
        {1045, "28000", ErrorKind::Refused, false},
        {2031, "HY000", ErrorKind::Refused, false},  // the statement's parameters
    };
    // The code is decisive ahead of the SQLSTATE: 1047 and 1158 share 08S01, yet only 1158 is a
    // lost connection. Loss and kind are separate: 1053 and 1927 are NodeUnusable but still count
    // as a loss.
    for (const auto& c : cases) {
        const DbError error(c.code, c.sqlstate, "x");
        EXPECT_EQ(classify(error), c.kind) << c.code;
        EXPECT_EQ(error.is_connection_loss(), c.loss) << c.code;
    }
}

}  // namespace
}  // namespace tarnvik::db
