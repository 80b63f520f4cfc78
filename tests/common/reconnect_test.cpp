/*
 * Checks that the shared connection from mysqlcon() throws DbError while the server is stopped or
 * after the server kills its session. It must work again on the next call once the server can be
 * reached, with its session options set afresh.
 */
#include "common/db/connection.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

namespace tarnvik::db {
namespace {

TEST(Reconnect, TheOperationAfterARestartWorksAgain) {
    test::TestDatabase database;
    mysqlcon().execute("CREATE TABLE t (v INT)");
    mysqlcon().execute("INSERT INTO t VALUES (1)");

    test::TestDatabase::stop_server();
    EXPECT_THROW(mysqlcon().execute("SELECT v FROM t"), DbError) << "the server is down";
    // A second failure shows that the reconnect attempt made while the server is down also ends in
    // DbError.
    EXPECT_THROW(mysqlcon().execute("SELECT v FROM t"), DbError) << "still down: reconnecting fails";
    test::TestDatabase::start_server();

    const auto rows = mysqlcon().execute("SELECT v FROM t").rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].integer(), 1);
    // The fresh connection keeps the session options: utf8mb4 and autocommit.
    EXPECT_EQ(mysqlcon().execute("SELECT @@character_set_client, @@autocommit").rows.at(0)[0].text(), "utf8mb4");
    EXPECT_EQ(mysqlcon().execute("SELECT @@autocommit").rows.at(0)[0].integer(), 1);
}

TEST(Reconnect, AConnectionKilledByTheServerRecovers) {
    test::TestDatabase database;
    // CONNECTION_ID is the server's id for mysqlcon's session; the kill is sent over database's
    // own separate connection.
    const auto id = mysqlcon().execute("SELECT CONNECTION_ID()").rows.at(0)[0].integer();
    database.execute("KILL CONNECTION " + std::to_string(id));
    EXPECT_THROW(mysqlcon().execute("SELECT 1"), DbError);
    // The failed call above left a dead session behind, so this call must reconnect and succeed.
    EXPECT_EQ(mysqlcon().execute("SELECT 1").rows.at(0)[0].integer(), 1);
}

}  // namespace
}  // namespace tarnvik::db
