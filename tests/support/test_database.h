#pragma once

#include "common/db/connection.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnvik::test {

// A fresh schema on the test instance for one test suite, dropped at the end.
// It opens the program's connection (mysqlcon) on the schema and points the
// verification service's connections there too.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& schema() const { return schema_; }
    db::ConnectionSettings settings() const;

    // Runs a statement on a connection of the test's own, beside mysqlcon.
    db::Result execute(const std::string& sql, const std::vector<db::Param>& params = {});
    long long count(const std::string& table);
    // Drops every table, so each test starts from a fresh database.
    void reset();

    // Stops and starts the test instance's server (a real restart).
    static void stop_server();
    static void start_server();

private:
    db::Connection& own();
    std::string schema_;
    std::unique_ptr<db::Connection> own_;
};

}  // namespace tarnvik::test
