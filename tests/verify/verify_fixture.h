#pragma once

#include "verify/verification_service.h"
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "tests/support/test_database.h"
#include "tests/verify/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tarnvik::test {

// A weighing record as the station stores it.
struct StoredRecord {
    std::string token;
    db::Param user = std::string("op1");
    std::string batch = "L-2024";
    std::string weight = "12,5";
    long long amount = 3;
    db::Param date = db::Date{2024, 3, 9};
};

// Stores the record; returns its id.
inline long long store_record(TestDatabase& database, const StoredRecord& record) {
    database.execute(db::schema::CREATE_REQUESTS);
    return static_cast<long long>(
        database
            .execute("INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, ?, ?, ?, ?, ?)",
                     {record.token, record.user, record.batch, record.weight, record.amount, record.date})
            .insert_id);
}

// What the station's Delete leaves: the record gone, and a row of the audit trail
// with its values. `action` other than "delete" stands for other audit rows.
inline void withdraw_record(TestDatabase& database, const StoredRecord& record, const std::string& when,
                            const std::string& action = "delete") {
    const long long id = store_record(database, record);
    database.execute(db::schema::CREATE_AUDIT_LOG);
    database.execute("DELETE FROM requests WHERE id = ?", {id});
    database.execute("INSERT INTO audit_log (time, program, actor, action, record_id, qr_token, Users, batch, weight, "
                     "Amount, date) VALUES (?, 'station', 'op1', ?, ?, ?, ?, ?, ?, ?, ?)",
                     {when, action, id, record.token, record.user, record.batch, record.weight, record.amount,
                      record.date});
}

// Waits for the condition, polling; false when it did not come within the bound.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Holds `LOCK TABLES requests WRITE` on a connection of its own until destroyed,
// so every read of the table waits inside the database.
class RequestsLock {
public:
    explicit RequestsLock(TestDatabase& database) : connection_(database.settings()) {
        connection_.execute("LOCK TABLES requests WRITE");
    }
    ~RequestsLock() { connection_.execute("UNLOCK TABLES"); }

private:
    db::Connection connection_;
};

// A service serving on its own thread for the fixture's lifetime.
class ServingService {
public:
    explicit ServingService(verify::ServiceOptions options = {.port = 0}) : service(std::move(options)) {
        service.open();
        thread_ = std::thread([this] { service.serve(); });
    }
    ~ServingService() {
        service.stop();
        thread_.join();
    }
    std::optional<HttpAnswer> request(const std::string& method, const std::string& target,
                                      const std::string& body = {}) const {
        return http_request(service.options().host, service.port(), method, target, body);
    }
    std::optional<HttpAnswer> get(const std::string& target) const { return request("GET", target); }

    verify::VerificationService service;

private:
    std::thread thread_;
};

// The headers every answer carries.
inline void expect_safe_headers(const HttpAnswer& answer) {
    EXPECT_EQ(answer.header("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
    EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
}

}  // namespace tarnvik::test
