// The registers' database work, without windows.
#include "admin/registers/registers.h"
#include "common/db/schema.h"
#include "common/password.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include "station/credentials.h"

namespace tarnvik::admin {
namespace {

using Status = AddOutcome::Status;

// One TestDatabase serves the whole suite. SetUp resets it before every test, so no test sees the
// tables or rows an earlier one made.
class RegistersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override { database->reset(); }
    static inline test::TestDatabase* database = nullptr;
};

// Employee dialog rows: name, token, password.
TEST_F(RegistersTest, EmployeeTokenMustDifferFromPasswordAsTyped) {
    // The tables exist up front, so the row count below works even before the first row is stored.
    db::ensure_schema(db::mysqlcon());  // as the program does at start-up
    const struct {
        const char* name;
        std::vector<std::string> typed;
        Status status;
    } cases[] = {
        {"same text", {"Ana", "abc", "abc"}, Status::Refused},
        {"both empty", {"Ana", "", ""}, Status::Refused},
        {"case differs", {"Ana", "Abc", "abc"}, Status::Stored},
        {"empty token only", {"", "", "secret"}, Status::Stored},
        {"quotes stored as typed", {"O'Brien", "t'; --", "p\"w"}, Status::Stored},
        {"token at its column's size", {"Ana", std::string(30, 't'), "pw"}, Status::Stored},
        {"token over its column's size", {"Ana", std::string(31, 't'), "pw"}, Status::Failed},
        {"name over its column's size", {std::string(31, 'n'), "tok", "pw"}, Status::Failed},
    };
    long long stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Token and password are compared as typed and case-sensitively: Abc and abc differ, and
        // an empty token with a non-empty password is allowed. Quotes are stored unchanged. 30
        // characters fits TOKEN and NAME, while 31 gives Failed and stores nothing.
        const auto outcome = add_to_register(db::mysqlcon(), EMPLOYEE_REGISTER, c.typed);
        EXPECT_EQ(outcome.status, c.status);
        // The expected total rises only for Stored cases, so every Refused or Failed case must
        // leave the table as it was.
        stored += c.status == Status::Stored;
        EXPECT_EQ(database->count("users"), stored) << "the table exists from the first Create on";
        if (c.status == Status::Refused) {
            EXPECT_EQ(outcome.refusal, "The password and token should be different");
        }
        if (c.status == Status::Failed) {
            // Only the error's prefix is compared, because the column named after it differs
            // between the two Failed cases.
            EXPECT_EQ(outcome.error.rfind("1406 (22001): Data too long", 0), 0u) << outcome.error;
        }
        if (c.status == Status::Stored) {
            // The newest row by REGISTER is the one just stored.
            const auto row = database->execute("SELECT TOKEN, NAME FROM users ORDER BY REGISTER DESC LIMIT 1").rows.at(0);
            EXPECT_EQ(row["TOKEN"].text(), c.typed[1]);
            EXPECT_EQ(row["NAME"].text(), c.typed[0]);
        }
    }
}

TEST_F(RegistersTest, PasswordsAreStoredAsHashesAndListedMasked) {
    db::ensure_schema(db::mysqlcon());  // as the program does at start-up
    ASSERT_EQ(add_to_register(db::mysqlcon(), EMPLOYEE_REGISTER, {"Ana", "op1", "s3cret"}).status, Status::Stored);
    ASSERT_EQ(add_to_register(db::mysqlcon(), EMPLOYEE_REGISTER, {"Bia", "op1", "other"}).status, Status::Stored);
    // This row is inserted directly with a NULL password, and it must still be listed and masked.
    database->execute("INSERT INTO users (TOKEN, PASSWORD, NAME) VALUES ('legacy', NULL, 'Cris')");

    const auto stored = database->execute("SELECT PASSWORD FROM users ORDER BY REGISTER").rows;
    // The stored value starts with the argon2id prefix and differs between the two rows.
    // verify_password accepts only the exact password, including its case.
    EXPECT_EQ(stored[0][0].text().rfind("$argon2id$", 0), 0u) << "never as typed";
    EXPECT_NE(stored[0][0].text(), stored[1][0].text());
    EXPECT_TRUE(verify_password(stored[0][0].text(), "s3cret"));
    EXPECT_FALSE(verify_password(stored[0][0].text(), "S3cret"));

    const auto rows = read_register(db::mysqlcon(), EMPLOYEE_REGISTER);
    ASSERT_EQ(rows.size(), 3u);
    // Column 2 of every listed row, including the NULL one, shows PASSWORD_MASK.
    for (const auto& row : rows) EXPECT_EQ(row[2].display(), PASSWORD_MASK) << "the same mask for every row";
    EXPECT_EQ(rows[0][0].display(), "1");
    EXPECT_EQ(rows[0][1].display(), "op1");
    EXPECT_EQ(rows[2][3].display(), "Cris");
}

TEST_F(RegistersTest, AnEmployeeRegisteredHereSignsInAtTheStation) {
    db::ensure_schema(db::mysqlcon());  // as the program does at start-up
    ASSERT_EQ(add_to_register(db::mysqlcon(), EMPLOYEE_REGISTER, {"Ana", "op1", "s3cret"}).status, Status::Stored);
    // On success credentials_match gives back the token, here compared with op1. A password one
    // character short or an unknown token gives a false value.
    EXPECT_EQ(station::credentials_match(db::mysqlcon(), "op1", "s3cret"), "op1");
    EXPECT_FALSE(station::credentials_match(db::mysqlcon(), "op1", "s3cre"));
    EXPECT_FALSE(station::credentials_match(db::mysqlcon(), "op2", "s3cret"));
}

// Batch dialog rows: description, number, further information.
TEST_F(RegistersTest, BatchesGoToTheDatabaseAsTyped) {
    db::ensure_schema(db::mysqlcon());  // as the program does at start-up
    const struct {
        const char* name;
        std::vector<std::string> typed;
        Status status;
    } cases[] = {
        {"all empty", {"", "", ""}, Status::Stored},
        {"fields at their sizes", {std::string(90, 'd'), std::string(30, 'n'), std::string(30, 'm')}, Status::Stored},
        {"same number again", {"Second", std::string(30, 'n'), ""}, Status::Stored},
        {"accents and quotes", {"Açaí \"extra\"", "L-1'", "Größe"}, Status::Stored},
        {"description too long", {std::string(91, 'd'), "L-2", ""}, Status::Failed},
        {"number too long", {"", std::string(31, 'n'), ""}, Status::Failed},
    };
    long long stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Batches have no refusal case. All-empty fields and a repeated batch number are both
        // stored, and only values over the 90 or 30 character column sizes fail.
        const auto outcome = add_to_register(db::mysqlcon(), BATCH_REGISTER, c.typed);
        EXPECT_EQ(outcome.status, c.status);
        stored += c.status == Status::Stored;
        EXPECT_EQ(database->count("batch"), stored);
        if (c.status == Status::Stored) {
            const auto row = database->execute(
                "SELECT NUMBER, MOREINFOS, DESCRIPTION FROM batch ORDER BY REGISTER DESC LIMIT 1").rows.at(0);
            EXPECT_EQ(row["DESCRIPTION"].text(), c.typed[0]);
            EXPECT_EQ(row["NUMBER"].text(), c.typed[1]);
            EXPECT_EQ(row["MOREINFOS"].text(), c.typed[2]);
        }
    }
    // One more failing insert gives the exact error text, which each register formats for its box
    // and its output.
    const auto failed = add_to_register(db::mysqlcon(), BATCH_REGISTER, {std::string(91, 'd'), "L-3", ""});
    EXPECT_EQ(failed.error, "1406 (22001): Data too long for column 'DESCRIPTION' at row 1");
    EXPECT_EQ(BATCH_REGISTER.insert_failure_box(failed.error),
              "Could not register: 1406 (22001): Data too long for column 'DESCRIPTION' at row 1");
    EXPECT_EQ(BATCH_REGISTER.insert_failure_output(failed.error),
              "Erro ao inserir no DB: 1406 (22001): Data too long for column 'DESCRIPTION' at row 1");
    // The employee register's box ignores the error text, and it has no output formatter at all.
    EXPECT_EQ(EMPLOYEE_REGISTER.insert_failure_box(failed.error), "Could not register: verify database conection");
    EXPECT_EQ(EMPLOYEE_REGISTER.insert_failure_output, nullptr);

    const auto rows = read_register(db::mysqlcon(), BATCH_REGISTER);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3][2].display(), "Größe") << "nothing masked in the batch list";
}

TEST_F(RegistersTest, DeletingByRegisterNumber) {
    db::ensure_schema(db::mysqlcon());  // as the program does at start-up
    // The three batches get registers 1 to 3, while their batch numbers are 10, 20 and 30.
    for (const char* number : {"10", "20", "30"})
        ASSERT_EQ(add_to_register(db::mysqlcon(), BATCH_REGISTER, {"d", number, ""}).status, Status::Stored);
    // delete_from_register returns false when no row has the register number. Register 2 then
    // removes the batch numbered 20.
    EXPECT_FALSE(delete_from_register(db::mysqlcon(), BATCH_REGISTER, 99));
    EXPECT_EQ(database->count("batch"), 3) << "an unknown register number deletes nothing";
    EXPECT_TRUE(delete_from_register(db::mysqlcon(), BATCH_REGISTER, 2));
    EXPECT_EQ(database->count("batch"), 2);
    EXPECT_EQ(database->execute("SELECT COUNT(*) FROM batch WHERE NUMBER = '20'").rows.at(0)[0].integer(), 0)
        << "the register number, not the batch number";

    // The users table exists but is empty, so deleting register 1 reports false.
    EXPECT_FALSE(delete_from_register(db::mysqlcon(), EMPLOYEE_REGISTER, 1)) << "no employee was ever registered here";
}

TEST_F(RegistersTest, APasswordColumnTooNarrowForAHashIsWidenedOrTheEmployeeRefused) {
    // A users table made by an earlier system.
    database->execute(
        "CREATE TABLE users (REGISTER INT AUTO_INCREMENT PRIMARY KEY, TOKEN VARCHAR(30), PASSWORD VARCHAR(30), "
        "NAME VARCHAR(30))");
    // A PASSWORD column of 30 characters is too narrow for the hash. The add reports
    // ColumnTooNarrow and leaves the table as it was.
    EXPECT_EQ(add_to_register(db::mysqlcon(), EMPLOYEE_REGISTER, {"Ana", "op1", "s3cret"}).status,
              Status::ColumnTooNarrow)
        << "an add never changes the table";
    // ensure_schema returns an empty result here, widens PASSWORD to 128, and the same add then
    // stores the whole hash.
    EXPECT_TRUE(db::ensure_schema(db::mysqlcon()).empty()) << "the program's start widens it";
    ASSERT_EQ(add_to_register(db::mysqlcon(), EMPLOYEE_REGISTER, {"Ana", "op1", "s3cret"}).status, Status::Stored);
    EXPECT_EQ(database->execute("SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE "
                                "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'users' AND COLUMN_NAME = 'PASSWORD'")
                  .rows.at(0)[0]
                  .integer(),
              128);
    EXPECT_EQ(station::credentials_match(db::mysqlcon(), "op1", "s3cret"), "op1") << "the whole hash was stored";

    // A table that this account cannot widen (here a view over a narrow table): refused, nothing stored.
    database->reset();
    // After the reset, users is a view over a narrow staff table. Even after ensure_schema the add
    // reports ColumnTooNarrow, and staff stays empty.
    database->execute(
        "CREATE TABLE staff (REGISTER INT AUTO_INCREMENT PRIMARY KEY, TOKEN VARCHAR(30), PASSWORD VARCHAR(30), "
        "NAME VARCHAR(30))");
    database->execute("CREATE VIEW users AS SELECT REGISTER, TOKEN, PASSWORD, NAME FROM staff");
    db::ensure_schema(db::mysqlcon());
    const auto refused = add_to_register(db::mysqlcon(), EMPLOYEE_REGISTER, {"Bia", "op2", "s3cret"});
    EXPECT_EQ(refused.status, Status::ColumnTooNarrow);
    EXPECT_EQ(database->count("staff"), 0);
    database->execute("DROP VIEW users");
    database->execute("DROP TABLE staff");
}

TEST_F(RegistersTest, TheListMasksThePasswordColumnByItsNameWhereverItStands) {
    // A table made by another system, its columns in another order and one more.
    database->execute(
        "CREATE TABLE users (PASSWORD VARCHAR(128), NAME VARCHAR(30), EXTRA INT, TOKEN VARCHAR(30), "
        "REGISTER INT AUTO_INCREMENT PRIMARY KEY)");
    database->execute("INSERT INTO users (PASSWORD, NAME, EXTRA, TOKEN) VALUES ('plain-secret', 'Ana', 7, 'op1')");
    // The EXTRA column is left out, and the other values come in register, token, password, name
    // order, with the password masked because of its column name.
    const auto rows = read_register(db::mysqlcon(), EMPLOYEE_REGISTER);
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::string> shown;
    for (const auto& value : rows[0].values()) shown.push_back(value.display());
    EXPECT_EQ(shown, (std::vector<std::string>{"1", "op1", PASSWORD_MASK, "Ana"}));
}

TEST_F(RegistersTest, ListingAMissingTableFails) {
    // No table exists after the reset, so reading either register throws db::DbError.
    EXPECT_THROW(read_register(db::mysqlcon(), EMPLOYEE_REGISTER), db::DbError);
    EXPECT_THROW(read_register(db::mysqlcon(), BATCH_REGISTER), db::DbError);
}

}  // namespace
}  // namespace tarnvik::admin
