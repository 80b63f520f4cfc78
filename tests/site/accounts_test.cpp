// The three accounts of scripts/db-accounts, each used by its own program.
#include "admin/registers/registers.h"
#include "verify/pallet_view.h"
#include "verify/verification_service.h"
#include "common/gs1.h"
#include "common/db/schema.h"
#include "station/credentials.h"
#include "station/delete.h"
#include "station/main_screen.h"
#include "station/records.h"
#include "station/reprint.h"
#include "station/weighing.h"
#include "tests/station/station_fixture.h"
#include "tests/support/recorders.h"
#include "tests/support/test_database.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace tarnvik {
namespace {

// Reads "key = value" lines into a map. It skips lines that start with # and lines without the
// exact three-character separator " = ". A later duplicate key overwrites the earlier one, and
// values are not trimmed. For example, "user = abc" gives key "user" and value "abc", because the
// value starts three characters after the separator. A file that cannot be opened yields an empty
// map, and account() then throws from values.at.
std::map<std::string, std::string> read_settings(const std::string& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find(" = ");
        if (line.starts_with("#") || equals == std::string::npos) continue;
        values[line.substr(0, equals)] = line.substr(equals + 3);
    }
    return values;
}

// The whole suite shares one test database and one work folder, made once in SetUpTestSuite and
// deleted in TearDownTestSuite. The accounts script therefore runs once, and every test reads the
// same generated settings files.
class AccountsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        database = new test::TestDatabase;
        folder = new test::TemporaryWorkdir(false);
        // The variable must name the running test server's folder, whose mysqld.sock the script
        // connects through. A failed ASSERT here only returns from SetUpTestSuite.
        const char* instance = std::getenv("TARNVIK_TEST_DB_FOLDER");
        ASSERT_NE(instance, nullptr);
        // The script writes one settings file per account into folder/accounts for the test
        // schema. Its standard output goes to folder/out, which NoGeneratedPasswordIsPrinted
        // reads. The options after -- point at the test server's socket and use the current login
        // name.
        const std::string command = std::string("'") + TARNVIK_SOURCE_DIR + "/scripts/db-accounts' apply --settings-dir '" +
                                    folder->path() + "/accounts' --database " + database->schema() +
                                    " --from 127.0.0.1 -- --socket='" + instance +
                                    "/mysqld.sock' --user=\"$(id -un)\" > '" + folder->path() + "/out'";
        // std::system returns 0 only when the shell ran the script and it exited with 0; anything
        // else stops the suite's setup.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete folder;
        delete database;
    }
    // Builds settings for one account: it takes the test database's settings and replaces only
    // user and password with those from tarnvik_<who>.conf. It also checks that the file names the
    // test schema, and values.at throws if a key is missing.
    static db::ConnectionSettings account(const std::string& who) {
        const std::string file = folder->path() + "/accounts/tarnvik_" + who + ".conf";
        // Masking with perms::all keeps only the nine rwx bits, so the file must be exactly owner
        // read and write; any group or other bit fails the check.
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        auto values = read_settings(file);
        db::ConnectionSettings settings = database->settings();
        settings.user = values.at("user");
        settings.password = values.at("password");
        EXPECT_EQ(values.at("database"), database->schema());
        return settings;
    }
    // Passes only if the statement throws DbError with server code 1142, MySQL's command-denied
    // error, and classify maps that error to Refused. A statement that succeeds fails the test and
    // names the account. A statement that fails for another reason, such as bad syntax or a
    // missing table, fails the code check, so it cannot pass by accident.
    static void expect_refused(db::Connection& connection, const std::string& statement) {
        try {
            connection.execute(statement);
            ADD_FAILURE() << connection.settings().user << " may: " << statement;
        } catch (const db::DbError& error) {
            EXPECT_EQ(error.code(), 1142u) << statement << ": " << error.what();
            EXPECT_EQ(db::classify(error), db::ErrorKind::Refused);
        }
    }
    // Set in SetUpTestSuite and deleted in TearDownTestSuite; they stay null if the suite setup
    // never ran.
    static inline test::TestDatabase* database = nullptr;
    static inline test::TemporaryWorkdir* folder = nullptr;
};

// None of the three generated passwords may appear in what the script printed; each account() call
// also repeats its permission and schema checks.
TEST_F(AccountsTest, NoGeneratedPasswordIsPrinted) {
    std::ifstream out(folder->path() + "/out");
    const std::string printed{std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>()};
    for (const char* who : {"admin", "station", "verify"})
        EXPECT_EQ(printed.find(*account(who).password), std::string::npos) << who;
}

// Each account does its own program's work. Admin makes the schema and fills the registers;
// station signs in, stores, reprints and deletes; verify reads records and pallets. The test then
// proves that station and verify are refused any change to the audit trail, any DDL and any write
// to users.
TEST_F(AccountsTest, EachProgramWorksWithItsOwnAccountAndNoOtherTouchesTheAuditTrail) {
    db::Connection admin(account("admin"));
    // An empty list means the admin account could make or find every table.
    EXPECT_TRUE(db::ensure_schema(admin).empty());
    ASSERT_EQ(admin::add_to_register(admin, admin::EMPLOYEE_REGISTER, {"Ana", "op1", "s3cret"}).status,
              admin::AddOutcome::Status::Stored);
    ASSERT_EQ(admin::add_to_register(admin, admin::BATCH_REGISTER, {"Sugar", "B1", ""}).status,
              admin::AddOutcome::Status::Stored);
    EXPECT_EQ(admin::read_register(admin, admin::EMPLOYEE_REGISTER).size(), 1u);

    db::Connection station(account("station"));
    // As SchemaOwner::Station the call checks the tables instead of creating them; an empty list
    // means the station account reaches every table.
    EXPECT_TRUE(db::ensure_schema(station, db::SchemaOwner::Station).empty()) << "every table is there and readable";
    EXPECT_EQ(station::credentials_match(station, "op1", "s3cret"), "op1");
    EXPECT_TRUE(station::batch_registered(station, "B1"));
    const station::Weighing weighing{"op1", "B1", "2", "12.5", {2026, 3, 5, 10, 30, 0}, {}};
    // Two records from the same weighing, told apart by token: one is reprinted and one deleted.
    // That gives exactly two audit rows, one reprint and one delete.
    const long long kept = station::store_weighing(station, weighing, "tok-kept");
    const long long gone = station::store_weighing(station, weighing, "tok-gone");
    station::log_reprint(station, *station::record_by_id(station, kept), "op1");
    EXPECT_TRUE(station::delete_record(station, gone, "op1"));
    EXPECT_EQ(database->count("audit_log"), 2);

    db::Connection verify(account("verify"));
    EXPECT_EQ(verify::request_view(verify, "tok-kept").status, 200);
    // 410 is the answer for the token whose record was deleted, and 200 for the one kept.
    EXPECT_EQ(verify::request_view(verify, "tok-gone").status, 410);
    const std::string sscc = gs1::make_sscc(0, "7891234", 1);
    // The admin connection inserts a closed pallet holding tok-kept directly in SQL, so that
    // pallet_view has a pallet to show to the verify account.
    const auto pallet = admin.execute("INSERT INTO pallets (state, sscc, created_by, closed_at, closed_by) "
                                      "VALUES ('closed', ?, 'office', '2026-03-05 11:00:00', 'office')",
                                      {sscc}).insert_id;
    admin.execute("INSERT INTO pallet_boxes (qr_token, pallet_id, added_by) VALUES ('tok-kept', ?, 'office')",
                  {static_cast<long long>(pallet)});
    EXPECT_EQ(verify::pallet_view(verify, sscc, {}).status, 200);
    // The verify account may read pallets but may not change them.
    expect_refused(verify, "UPDATE pallets SET state = 'open'");
    expect_refused(verify, "DELETE FROM pallet_boxes");

    // The same refusals apply to both non-admin accounts.
    for (db::Connection* connection : {&station, &verify}) {
        expect_refused(*connection, "DELETE FROM audit_log");
        expect_refused(*connection, "UPDATE audit_log SET actor = 'x'");
        expect_refused(*connection, "DROP TABLE requests");
        expect_refused(*connection, "CREATE TABLE t (v INT)");
        expect_refused(*connection, "INSERT INTO users (TOKEN) VALUES ('intruder')");
    }
    // Besides the shared list, verify may neither write records nor read users, where passwords
    // are kept. Station may insert and delete records, as it did above, but not update them.
    expect_refused(verify, "INSERT INTO requests (batch, weight, Amount) VALUES ('B1', '1', 1)");
    expect_refused(verify, "SELECT * FROM users");
    expect_refused(station, "UPDATE requests SET weight = '99'");
    // Still two rows: none of the refused statements added or removed audit rows.
    EXPECT_EQ(database->count("audit_log"), 2);
}

// Drives the real station window with the global connection opened as the station account. It
// sends a weighing, reprints it and deletes it through the dialogs. It then checks that the record
// is gone and that both audit rows name op1.
TEST_F(AccountsTest, TheStationWindowSendsReprintsAndDeletesWithTheStationsAccount) {
    db::Connection admin(account("admin"));
    ASSERT_TRUE(db::ensure_schema(admin).empty());
    ASSERT_EQ(admin::add_to_register(admin, admin::BATCH_REGISTER, {"Brown sugar", "W1", ""}).status,
              admin::AddOutcome::Status::Stored);
    // The windows use the global db::mysqlcon(). The last line of this test reopens it with the
    // test database's own settings, so later tests do not run as the station.
    db::open_mysqlcon(account("station"));
    test::ScopedDialogRecorder dialogs;
    test::ScopedDesktopRecorder desktop;
    test::ScopedClock clock(station::testing::kToday);
    {
        test::TemporaryWorkdir workdir;
        // The config file in the temporary working directory sets English, which the expected box
        // texts depend on.
        std::ofstream("config.json") << R"({"language": "en"})";
        auto* main = new station::MainScreen("op1");
        main->show();

        station::testing::press_send(main, "W1", "3", "7.25");
        // GoogleTest builds the message after << only on failure, when shown holds at least one
        // box, so front() is valid there.
        EXPECT_TRUE(dialogs->shown.empty()) << dialogs->shown.front().text.toStdString();
        // The read goes through the fixture's own connection. "op1 7.25 3" shows the operator
        // stored in Users, the weight in weight and the typed amount in Amount.
        const auto stored = database->execute("SELECT id, Users, weight, Amount FROM requests WHERE batch = 'W1'").rows;
        ASSERT_EQ(stored.size(), 1u);
        const long long id = stored[0][0].integer();
        EXPECT_EQ(stored[0][1].display() + " " + stored[0][2].display() + " " + stored[0][3].display(), "op1 7.25 3");

        QTest::mouseClick(main->reprint_button, Qt::LeftButton);
        // constLast picks the newest Reprint child, the one the click just opened.
        QPointer<station::Reprint> reprint = main->findChildren<station::Reprint*>().constLast();
        QTest::keyClicks(reprint->id_entry, QString::number(id));
        QTest::mouseClick(reprint->print_button, Qt::LeftButton);
        EXPECT_TRUE(dialogs->shown.empty()) << dialogs->shown.front().text.toStdString();

        QTest::mouseClick(main->delete_button, Qt::LeftButton);
        QPointer<station::Delete> deleting = main->findChildren<station::Delete*>().constLast();
        QTest::keyClicks(deleting->id_entry, QString::number(id));
        // The answer is set before the click because the question box appears during it. shown
        // then holds the question and then the result.
        dialogs->answer_yes_no(true);
        QTest::mouseClick(deleting->delete_button1, Qt::LeftButton);
        ASSERT_EQ(dialogs->shown.size(), 2u) << "the question, then the answer";
        EXPECT_EQ(dialogs->shown[1].text, "Record deleted successfully!");

        EXPECT_EQ(database->count("requests WHERE batch = 'W1'"), 0);
        // Ordered by id, the reprint row comes before the delete row, and both carry actor op1.
        const auto audit = database->execute("SELECT action, actor FROM audit_log WHERE record_id = ? ORDER BY id", {id}).rows;
        ASSERT_EQ(audit.size(), 2u);
        EXPECT_EQ(audit[0][0].display() + " " + audit[0][1].display(), "reprint op1");
        EXPECT_EQ(audit[1][0].display() + " " + audit[1][1].display(), "delete op1");
        delete main;
    }
    db::open_mysqlcon(database->settings());
}

// With audit_log dropped, the station account cannot make it. The deletion must then fail before
// removing the record, and the error names the program that makes the table. The closing lines
// restore the global connection and rebuild the schema with the owner's rights.
TEST_F(AccountsTest, TheStationNamesATableItMayNotMakeAndWhoMakesIt) {
    db::Connection station(account("station"));
    // Dropped through the fixture's own connection, which holds the rights the station account
    // lacks.
    database->execute("DROP TABLE audit_log");
    const auto missing = db::ensure_schema(station, db::SchemaOwner::Station);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].table, "audit_log");
    // absent marks a table that does not exist, as opposed to one that is there but unusable; the
    // reason is printed on failure.
    EXPECT_TRUE(missing[0].absent) << missing[0].reason;

    // The record is inserted directly, because the station cannot store records through its usual
    // path without the audit table in place. The count taken next is compared at the end.
    database->execute("INSERT INTO requests (batch, weight, Amount, qr_token) VALUES ('B1', '1', 1, 'tok-x')");
    const long long records = database->count("requests");
    const long long id = database->execute("SELECT id FROM requests WHERE qr_token = 'tok-x'").rows.at(0)[0].integer();
    db::open_mysqlcon(account("station"));
    test::ScopedDialogRecorder dialogs;
    {
        test::TemporaryWorkdir workdir;
        std::ofstream("config.json") << R"({"language": "en"})";
        // The Delete window is opened on its own, without a parent, rather than through the main
        // window.
        auto* window = new station::Delete(nullptr);
        window->id_entry->setText(QString::number(id));
        dialogs->answer_yes_no(true);
        QTest::mouseClick(window->delete_button1, Qt::LeftButton);
        delete window;
    }
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[1].title, "Error");
    EXPECT_EQ(dialogs->shown[1].text,
              "The table audit_log does not exist yet. Start the administration program once to create it.");
    // The count is unchanged, so the deletion did not happen without its audit row.
    EXPECT_EQ(database->count("requests"), records) << "nothing deleted without its audit row";
    db::open_mysqlcon(database->settings());
    // Recreates audit_log with the owning connection for the tests that follow.
    db::ensure_schema(db::mysqlcon());
}

}  // namespace
}  // namespace tarnvik
