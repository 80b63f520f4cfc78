// The record look-up on one of the service's connections, run again and again as the
// service runs it: prepared once, and still right after what may happen between runs.
#include "verify/record_lookup.h"
#include "verify/verification_service.h"
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tarnvik::verify {
namespace {

// The record every case looks up.
const std::string TOKEN = "lookup-token";

class LookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    // Each case starts from a reset database with one stored record and the audit and weighing
    // tables present.
    void SetUp() override {
        database->reset();
        test::store_record(*database, {.token = TOKEN});
        database->execute(db::schema::CREATE_AUDIT_LOG);
        database->execute(db::schema::CREATE_WEIGHING_DETAILS);
    }

    // Reads the server's per-session Com_stmt_prepare counter, the second column of the one row,
    // which counts statements prepared on that connection.
    static long long prepared_so_far(db::Connection& connection) {
        return std::stoll(
            connection.execute("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'").rows.at(0)[1].display());
    }

    static inline test::TestDatabase* database = nullptr;
};

TEST_F(LookupTest, TheLookUpIsPreparedOncePerConnection) {
    const auto connection = open_bounded_connection(database->settings());
    // The first run prepares the look-up, so counting starts after it.
    ASSERT_EQ(request_view(*connection, TOKEN).status, 200);
    const long long before = prepared_so_far(*connection);
    for (int run = 0; run < 5; ++run) ASSERT_EQ(request_view(*connection, TOKEN).status, 200);
    // Only the status statement itself was prepared again.
    EXPECT_EQ(prepared_so_far(*connection) - before, 1);
}

// What may happen between two look-ups on a connection that keeps the statement.
TEST_F(LookupTest, AKeptLookUpAnswersRightAfterChangesBetweenRuns) {
    const struct {
        const char* name;
        std::function<void(db::Connection&)> between;
        int status;
    } cases[] = {
        {"nothing", [](db::Connection&) {}, 200},
        {"the record withdrawn",
         [](db::Connection&) {
             // Changes are made through the fixture's own connection, not the one under test.
             database->execute("DELETE FROM requests WHERE qr_token = ?", {TOKEN});
             database->execute("INSERT INTO audit_log (time, program, actor, action, qr_token, batch) VALUES "
                               "('2024-03-10 08:30:00', 'station', 'op1', 'delete', ?, 'L-2024')",
                               {TOKEN});
         },
         410},
        {"the tables dropped and made again, empty",
         [](db::Connection&) {
             // Tables are dropped and made again, empty, so the kept statement now refers to
             // tables that were recreated.
             database->reset();
             for (const char* table : {db::schema::CREATE_REQUESTS, db::schema::CREATE_AUDIT_LOG,
                                       db::schema::CREATE_WEIGHING_DETAILS})
                 database->execute(table);
         },
         404},
        {"the audit trail gone", [](db::Connection&) { database->execute("DROP TABLE audit_log"); }, 200},
        {"the connection killed",
         [](db::Connection& connection) {
             // The connection kills itself from the fixture's side; the run right after must
             // throw, and the run in the loop must answer 200 again.
             const long long id = connection.execute("SELECT CONNECTION_ID()").rows.at(0)[0].integer();
             database->execute("KILL " + std::to_string(id));
             EXPECT_THROW(request_view(connection, TOKEN), db::DbError) << "the run that finds it gone";
         },
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // TEST_F calls SetUp only once, so each case resets the data itself.
        SetUp();
        const auto connection = open_bounded_connection(database->settings());
        // A first run so that the statement is already kept when the change happens.
        ASSERT_EQ(request_view(*connection, TOKEN).status, 200);
        c.between(*connection);
        EXPECT_EQ(request_view(*connection, TOKEN).status, c.status);
    }
}

}  // namespace
}  // namespace tarnvik::verify
