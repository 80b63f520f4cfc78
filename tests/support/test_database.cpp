/*
 * Gives each TestDatabase its own schema, created through an admin connection that names no
 * database, then exported in TARNVIK_DB_NAME and opened as the program's mysqlcon. Tests query
 * through a second connection opened on first use; the destructor closes both before dropping the
 * schema.
 */
#include "tests/support/test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace tarnvik::test {

namespace {

std::string required_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set: run the tests through scripts/test");
    return value;
}

void run_instance_script(const char* action) {
    // Single quotes keep paths with spaces whole for the shell; a nonzero status throws.
    const std::string command = "'" + required_env("TARNVIK_TEST_DB_SCRIPT") + "' " + action + " '" +
                                required_env("TARNVIK_TEST_DB_FOLDER") + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error(std::string("could not ") + action + " the test database server");
}

}  // namespace

TestDatabase::TestDatabase() {
    static std::atomic<int> counter{0};
    // Process id plus a counter keep names apart across parallel processes and within one, e.g.
    // tarnvik_t4242_0, then tarnvik_t4242_1.
    schema_ = "tarnvik_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    auto base = db::load_connection_settings(db::ConnectionRole::Program);
    // No database is named because the schema may not exist yet; a leftover of the same name is
    // dropped first.
    base.database.clear();
    {
        db::Connection admin(base);
        admin.execute("DROP DATABASE IF EXISTS " + schema_);
        admin.execute("CREATE DATABASE " + schema_ + " CHARACTER SET utf8mb4");
    }
    ::setenv("TARNVIK_DB_NAME", schema_.c_str(), 1);
    db::open_mysqlcon(settings());
}

TestDatabase::~TestDatabase() {
    try {
        db::close_mysqlcon();
        own_.reset();
        db::Connection admin(settings());
        admin.execute("DROP DATABASE IF EXISTS " + schema_);
    } catch (...) {
        // The server may be down after a failed restart test; the instance is thrown away anyway.
    }
}

db::ConnectionSettings TestDatabase::settings() const {
    auto settings = db::load_connection_settings(db::ConnectionRole::Program);
    settings.database = schema_;
    return settings;
}

db::Connection& TestDatabase::own() {
    if (!own_) own_ = std::make_unique<db::Connection>(settings());
    return *own_;
}

db::Result TestDatabase::execute(const std::string& sql, const std::vector<db::Param>& params) {
    return own().execute(sql, params);
}

long long TestDatabase::count(const std::string& table) {
    // at(0) throws if the result has no rows.
    return execute("SELECT COUNT(*) FROM " + table).rows.at(0)[0].integer();
}

void TestDatabase::reset() {
    // Only these ten tables go; IF EXISTS skips ones not yet created.
    for (const char* table : {"requests", "batch", "users", "audit_log", "weighing_details", "pallet_boxes", "pallets",
                              "shipments", "sscc_serials", "partner_keys"})
        execute(std::string("DROP TABLE IF EXISTS ") + table);
}

void TestDatabase::stop_server() { run_instance_script("stop"); }

void TestDatabase::start_server() { run_instance_script("start"); }

}  // namespace tarnvik::test
