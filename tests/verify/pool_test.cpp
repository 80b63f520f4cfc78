#include "verify/connection_pool.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace tarnvik::verify {
namespace {

using namespace std::chrono_literals;

long long connection_id(db::Connection& connection) {
    return connection.execute("SELECT CONNECTION_ID()").rows.at(0)[0].integer();
}

class PoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    static inline test::TestDatabase* database = nullptr;
};

TEST_F(PoolTest, AConnectionIsReusedFromRequestToRequest) {
    ConnectionPool pool(4);
    long long first;
    {
        auto lease = pool.acquire(1s);
        first = connection_id(*lease);
    }
    for (int round = 0; round < 3; ++round) {
        auto lease = pool.acquire(1s);
        EXPECT_EQ(connection_id(*lease), first);
    }
    EXPECT_EQ(pool.open_count(), 1u);
}

TEST_F(PoolTest, NoMoreThanItsSizeAreOpenAndAWaitEndsUnanswered) {
    ConnectionPool pool(2);
    auto a = pool.acquire(1s);
    auto b = pool.acquire(1s);
    EXPECT_NE(connection_id(*a), connection_id(*b));
    try {
        pool.acquire(100ms);
        ADD_FAILURE() << "a third connection was lent";
    } catch (const DatabaseUnavailable& error) {
        EXPECT_EQ(std::string(error.what()), "no database connection within 100 ms");
    }
    EXPECT_EQ(pool.open_count(), 2u);
}

TEST_F(PoolTest, AConnectionKilledWhileIdleIsReplaced) {
    ConnectionPool pool(2, db::get_db, 0ms);  // every connection is checked before it is lent
    long long killed;
    {
        auto lease = pool.acquire(1s);
        killed = connection_id(*lease);
    }
    database->execute("KILL " + std::to_string(killed));
    auto lease = pool.acquire(1s);
    const long long replacement = connection_id(*lease);
    EXPECT_NE(replacement, killed);
    EXPECT_EQ(pool.open_count(), 1u);
}

TEST_F(PoolTest, ADiscardedConnectionMakesRoomForANewOne) {
    ConnectionPool pool(1);
    long long discarded;
    {
        auto lease = pool.acquire(1s);
        discarded = connection_id(*lease);
        lease.discard();
    }
    EXPECT_EQ(pool.open_count(), 0u);
    auto lease = pool.acquire(1s);
    EXPECT_NE(connection_id(*lease), discarded);
}

TEST_F(PoolTest, AFailedOpeningIsReportedAtOnceAndTheNextOneTriesAgain) {
    std::atomic<int> openings{0};
    ConnectionPool pool(2, [&]() -> std::unique_ptr<db::Connection> {
        if (openings++ == 0) throw db::DbError(2002, "HY000", "Can't connect to server");
        return db::get_db();
    });
    try {
        pool.acquire(30s);
        ADD_FAILURE() << "the opening failed";
    } catch (const DatabaseUnavailable& error) {
        EXPECT_EQ(std::string(error.what()), "2002 (HY000): Can't connect to server");
    }
    auto lease = pool.acquire(30s);
    EXPECT_GT(connection_id(*lease), 0);
    EXPECT_EQ(openings.load(), 2);
}

TEST_F(PoolTest, AStalledIdleConnectionHoldsNoRequestPastItsWait) {
    test::TcpRelay relay("127.0.0.1", database->settings().port);
    relay.start();
    auto settings = database->settings();
    settings.host = "127.0.0.1";
    settings.port = relay.port();
    ConnectionPool pool(1, [settings] { return std::make_unique<db::Connection>(settings); }, 0ms);
    { auto lease = pool.acquire(1s); }
    relay.set_mode(test::TcpRelay::Mode::Stall);
    const auto asked = std::chrono::steady_clock::now();
    try {
        pool.acquire(300ms);
        ADD_FAILURE() << "a stalled connection was lent";
    } catch (const DatabaseUnavailable& error) {
        EXPECT_EQ(std::string(error.what()), "no database connection within 300 ms");
    }
    // Its check waits for the connection's 10 s read timeout, on a thread of its own.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}

// An idle connection is checked again once it has sat for the idle time, while
// nobody asks for it, however recently its last check was; a dead one is dropped then.
TEST_F(PoolTest, AnIdleConnectionIsCheckedAgainWhileNobodyAsks) {
    ConnectionPool pool(2, db::get_db, 200ms);
    long long first;
    {
        auto lease = pool.acquire(1s);
        first = connection_id(*lease);
    }
    // Checked (and found good) at least once while idle; still the same connection.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(pool.open_count(), 1u);
    {
        auto lease = pool.acquire(1s);
        EXPECT_EQ(connection_id(*lease), first);
    }
    database->execute("KILL " + std::to_string(first));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.open_count() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.open_count(), 0u) << "the killed connection was found out with no request asking";
}

TEST(ConnectionFailure, TellsALostLinkFromAFailedStatement) {
    const struct {
        unsigned code;
        bool lost;
    } cases[] = {
        {2002, true},   // cannot connect
        {2006, true},   // server has gone away
        {2013, true},   // lost during the query, or its read timed out
        {1053, true},   // server shutting down
        {1927, true},   // connection killed
        {1047, true},   // a cluster node that refuses work
        {1290, true},   // a read-only server
        {4031, true},   // disconnected for inactivity
        {1146, false},  // no such table
        {1064, false},  // syntax
        {1205, false},  // lock wait timeout
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_connection_failure(db::DbError(c.code, "HY000", "x")), c.lost) << c.code;
}

}  // namespace
}  // namespace tarnvik::verify
