// Two "servers" of a host list that are two relays in front of the one test server:
// what a store reports when the first goes away, against the rows it left.
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "station/weighing.h"
#include "tests/support/cut_after_store.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnvik::station {
namespace {

using Mode = test::TcpRelay::Mode;

// One TestDatabase serves the whole suite. It is made in SetUpTestSuite and deleted in
// TearDownTestSuite. The two relays sit in optionals so that begin_case can build a fresh pair for
// each table row, with emplace destroying the pair left from the row before.
class FailoverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() {
        delete database;
        database = nullptr;
    }
    // A fresh table and two fresh relays, both passing.
    void begin_case() {
        // The requests table is reset and re-created first, so ids_with counts only the rows this
        // case stored.
        database->reset();
        database->execute(db::schema::CREATE_REQUESTS);
        const auto direct = database->settings();
        for (auto* relay : {&a, &b}) {
            // A port of 0 in the direct settings is read as unset and replaced by 3306. Both
            // relays forward to the same server, so whichever one serves, the rows land in one
            // table.
            relay->emplace(direct.host, direct.port ? direct.port : 3306);
            (*relay)->start();
        }
    }

    // The station's connection: A first, then B.
    db::ConnectionSettings through_relays() const {
        auto settings = database->settings();
        // A comma-separated host list with A before B: the station tries A first and moves to B
        // only when A fails.
        settings.host = a->where() + "," + b->where();
        return settings;
    }
    static long long store(db::Connection& connection, const std::string& token) {
        // Every store sends the same weighing and only the token differs, which is how ids_with
        // tells the rows apart.
        return store_weighing(connection, Weighing{"op 1", "B1", "1", "2.5", {2026, 3, 5, 10, 20, 30}, {}}, token);
    }
    // Reads over the direct connection, not through the relays, so the count does not depend on
    // which relay is dropped.
    static std::vector<long long> ids_with(const std::string& token) {
        std::vector<long long> ids;
        for (const auto& row : database->execute("SELECT id FROM requests WHERE qr_token = ?", {token}).rows)
            ids.push_back(row[0].integer());
        return ids;
    }

    static inline test::TestDatabase* database = nullptr;
    std::optional<test::TcpRelay> a;
    std::optional<test::TcpRelay> b;
};

TEST_F(FailoverTest, WhenTheFirstServerGoesTheStoreReportsWhatTheRowsHold) {
    enum class Cut { RefusesFromTheStart, ResetsBetweenSends, ResetsAfterTheInsert };
    struct Case {
        const char* name;
        Cut cut;
        bool stored;
    };
    const Case cases[] = {
        {"A gone before the Send", Cut::RefusesFromTheStart, true},
        {"A gone between two Sends", Cut::ResetsBetweenSends, false},
        {"A gone after the insert was stored", Cut::ResetsAfterTheInsert, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin_case();
        // A is dropped before the station connects, so the station starts on B.
        if (c.cut == Cut::RefusesFromTheStart) a->set_mode(Mode::Drop);
        db::Connection station(through_relays());
        // A serves one store first and is then dropped while the station still holds its link
        // through A.
        if (c.cut == Cut::ResetsBetweenSends) {
            const long long id = store(station, "through-a");
            EXPECT_EQ(ids_with("through-a"), std::vector<long long>{id});
            a->set_mode(Mode::Drop);
        }

        std::optional<test::CutAfterStore> cut;
        // Built before the store and finished after it, and finish must not throw.
        if (c.cut == Cut::ResetsAfterTheInsert) cut.emplace(database->settings(), *a);
        std::optional<long long> id;
        // A connection-loss DbError leaves id empty; a DbError of any other kind fails the
        // expectation.
        try {
            id = store(station, "the-send");
        } catch (const db::DbError& error) {
            EXPECT_TRUE(error.is_connection_loss()) << error.what();
        }
        if (cut) {
            ASSERT_NO_THROW(cut->finish());
        }

        // The report must match the table: exactly one row with the returned id, or no row when no
        // id came back.
        EXPECT_EQ(id.has_value(), c.stored);
        EXPECT_EQ(ids_with("the-send"), id ? std::vector<long long>{*id} : std::vector<long long>{});
        // B serves from here on: the next Send is stored once.
        const long long next = store(station, "the-next-send");
        EXPECT_EQ(ids_with("the-next-send"), std::vector<long long>{next});
    }
}

}  // namespace
}  // namespace tarnvik::station
