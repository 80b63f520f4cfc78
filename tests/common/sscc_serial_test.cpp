/*
 * Checks the database-backed SSCC serial counter in three ways. Two threads on their own
 * connections draw interleaved serials that never coincide. A serial drawn inside a rolled-back
 * transaction, or before a server restart, is not handed out again. A serial lands in the
 * serial-reference digits of an SSCC. One TestDatabase serves the whole suite and is reset, then
 * given the schema, before each test.
 */
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "common/db/sscc_serial.h"
#include "common/gs1.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace tarnvik::db {
namespace {

class SsccSerialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override {
        database->reset();
        // ensure_schema reports problems in its result, and only an empty result is accepted here.
        ASSERT_TRUE(ensure_schema(mysqlcon()).empty());
    }
    static inline test::TestDatabase* database = nullptr;
};

TEST_F(SsccSerialTest, TwoProgramsAtOnceNeverGetTheSameSerial) {
    constexpr int kEach = 200;
    std::vector<long long> taken[2];
    std::atomic<int> ready{0};
    // Each thread opens its own Connection and spins on ready until both are open, so the 200
    // draws of each thread overlap in two separate sessions.
    auto program = [&](int which) {
        Connection connection(database->settings());
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kEach; ++i) taken[which].push_back(next_sscc_serial(connection));
    };
    std::thread first(program, 0), second(program, 1);
    first.join();
    second.join();
    std::set<long long> all;
    for (const auto& serials : taken) {
        ASSERT_EQ(serials.size(), static_cast<std::size_t>(kEach));
        // Within one connection the serials must rise strictly, not merely differ.
        for (std::size_t i = 1; i < serials.size(); ++i) EXPECT_GT(serials[i], serials[i - 1]) << "they rise";
        all.insert(serials.begin(), serials.end());
    }
    // 400 distinct values in the set means no serial went to both threads.
    EXPECT_EQ(all.size(), 2u * kEach) << "no value twice";
    EXPECT_GT(*all.begin(), 0);
}

TEST_F(SsccSerialTest, ASerialIsNeverGivenAgain) {
    const long long first = next_sscc_serial(mysqlcon());
    mysqlcon().begin();
    const long long rolled_back = next_sscc_serial(mysqlcon());
    mysqlcon().rollback();
    // The draw inside the transaction still rises, and after the rollback the next draw rises past
    // it.
    EXPECT_GT(rolled_back, first);
    const long long after = next_sscc_serial(mysqlcon());
    EXPECT_GT(after, rolled_back) << "a rollback does not give it back";

    // Nor a restart of the server, which an older server's counter did not survive.
    mysqlcon().begin();
    const long long last = next_sscc_serial(mysqlcon());
    mysqlcon().rollback();
    // With the server stopped, a draw and a plain query both fail with DbError. After the restart
    // the counter must still be past the last value drawn.
    test::TestDatabase::stop_server();
    EXPECT_THROW(next_sscc_serial(mysqlcon()), DbError) << "no serial without the server";
    EXPECT_THROW(database->execute("SELECT 1"), DbError);
    test::TestDatabase::start_server();
    EXPECT_GT(next_sscc_serial(mysqlcon()), last);
}

TEST_F(SsccSerialTest, TheSerialMakesAnSscc) {
    const long long serial = next_sscc_serial(mysqlcon());
    const std::string sscc = gs1::make_sscc(0, "7891234", serial);
    EXPECT_TRUE(gs1::sscc_valid(sscc));
    // The SSCC is the extension digit, the seven-digit prefix, nine serial-reference digits and a
    // check digit. So the nine characters from index 8 read back as the serial; for 42 they read
    // 000000042.
    EXPECT_EQ(std::stoll(sscc.substr(8, 9)), serial);
}

}  // namespace
}  // namespace tarnvik::db
