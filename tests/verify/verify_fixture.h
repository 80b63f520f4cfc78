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

// The headers every answer carries. A record's page and the withdrawn page may be
// kept for `cache_seconds` (with an ETag); nothing else may.
inline void expect_safe_headers(const HttpAnswer& answer, unsigned cache_seconds = 60) {
    EXPECT_EQ(answer.header("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
    EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer.header("Referrer-Policy"), "no-referrer");
    const bool page = answer.header("Content-Type") == "text/html; charset=utf-8";
    if (cache_seconds != 0 && page && (answer.status == 200 || answer.status == 410)) {
        EXPECT_EQ(answer.header("Cache-Control"), "max-age=" + std::to_string(cache_seconds));
        EXPECT_EQ(answer.header("ETag").size(), 18u) << answer.header("ETag");
    } else {
        EXPECT_EQ(answer.header("Cache-Control"), "no-store");
        EXPECT_FALSE(answer.has_header("ETag"));
    }
}

// What a station that weighs a GS1 batch keeps beside the record.
struct StoredDetails {
    std::string token;
    db::Param gtin = std::string("09501101530003");
    db::Param serial = std::string("K7pQ2xZ9aB4cD6eF8g");
    db::Param best_before = db::Date{2024, 4, 8};
    db::Param product_name = std::string("Açúcar mascavo");
};

inline void store_details(TestDatabase& database, const StoredDetails& details) {
    database.execute(db::schema::CREATE_WEIGHING_DETAILS);
    database.execute("INSERT INTO weighing_details (qr_token, gross_weight, tare, source, scale_port, scale_protocol, "
                     "gtin, serial, best_before, product_name) VALUES (?, '1.280', 0.250, 'scale', '/dev/ttyUSB0', "
                     "'mt-sics', ?, ?, ?, ?)",
                     {details.token, details.gtin, details.serial, details.best_before, details.product_name});
}

}  // namespace tarnvik::test
