#include "common/db/connection.h"
#include "common/db/schema.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

namespace tarnvik::db {
namespace {

class SchemaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override { database->reset(); }
    static long long schema_statements() {
        // Every CREATE and ALTER this session sent, whether or not it changed anything.
        long long count = 0;
        for (const auto& row : mysqlcon().execute("SELECT VARIABLE_NAME, VARIABLE_VALUE FROM "
                                                  "information_schema.SESSION_STATUS WHERE VARIABLE_NAME IN "
                                                  "('COM_CREATE_TABLE', 'COM_ALTER_TABLE')").rows)
            count += std::stoll(row[1].text());
        return count;
    }
    static inline test::TestDatabase* database = nullptr;
};

TEST_F(SchemaTest, EveryMissingTableIsMadeOnceAndNothingIsSentWhenAllAreThere) {
    const long long before = schema_statements();
    EXPECT_TRUE(ensure_schema(mysqlcon()).empty());
    EXPECT_EQ(schema_statements() - before, 6);
    for (const char* table : {"users", "batch", "requests", "audit_log", "weighing_details", "register_audit"})
        EXPECT_EQ(database->count(table), 0) << table;

    const long long made = schema_statements();
    EXPECT_TRUE(ensure_schema(mysqlcon()).empty());
    EXPECT_EQ(schema_statements(), made) << "a cluster would replicate each statement beside the Sends";

    database->execute("DROP TABLE audit_log");
    EXPECT_TRUE(ensure_schema(mysqlcon()).empty());
    EXPECT_EQ(schema_statements() - made, 1) << "only the missing one";
}

TEST_F(SchemaTest, AnOlderUsersTableIsWidenedOnceAndKeepsItsRows) {
    database->execute("CREATE TABLE users (REGISTER INT AUTO_INCREMENT PRIMARY KEY, TOKEN VARCHAR(30), "
                      "PASSWORD VARCHAR(30), NAME VARCHAR(30))");
    database->execute("INSERT INTO users (TOKEN, PASSWORD, NAME) VALUES ('op1', 'plain', 'Ana')");
    EXPECT_TRUE(ensure_schema(mysqlcon()).empty());
    EXPECT_EQ(password_column_width(mysqlcon()), schema::PASSWORD_COLUMN_WIDTH);
    EXPECT_EQ(database->execute("SELECT PASSWORD FROM users").rows.at(0)[0].text(), "plain");
    const long long widened = schema_statements();
    ensure_schema(mysqlcon());
    EXPECT_EQ(schema_statements(), widened);
}

TEST(MissingTable, TheTableIsNamedFromTheServersErrorAndTheBoxInEachLanguage) {
    EXPECT_EQ(missing_table(DbError(1146, "42S02", "Table 'tarnvik.requests' doesn't exist")), "requests");
    EXPECT_EQ(missing_table(DbError(1146, "42S02", "Table 'audit_log' doesn't exist")), "audit_log");
    EXPECT_EQ(missing_table(DbError(1142, "42000", "INSERT command denied for table 'requests'")), std::nullopt);
    EXPECT_EQ(missing_table_text("requests", "en"),
              "The table requests does not exist yet. Start the administration program once to create it.");
    EXPECT_EQ(missing_table_text("requests", "pt"),
              "A tabela requests ainda não existe. Inicie o programa de administração uma vez para criá-la.");
    EXPECT_EQ(missing_table_text("requests", "es"),
              "La tabla requests todavía no existe. Inicie el programa de administración una vez para crearla.");
    EXPECT_EQ(missing_table_text("batch", "xx"), missing_table_text("batch", "pt"));
}

TEST(ErrorKinds, EachFailureHasOneMeaning) {
    const struct {
        unsigned code;
        const char* sqlstate;
        ErrorKind kind;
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
    for (const auto& c : cases) {
        const DbError error(c.code, c.sqlstate, "x");
        EXPECT_EQ(classify(error), c.kind) << c.code;
        EXPECT_EQ(error.is_connection_loss(), c.loss) << c.code;
    }
}

}  // namespace
}  // namespace tarnvik::db
