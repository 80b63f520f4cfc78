#pragma once

#include "admin/verify/verification_service.h"
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "tests/support/test_database.h"

#include <httplib.h>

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

// A service serving on its own thread for the fixture's lifetime.
class ServingService {
public:
    explicit ServingService(int port = 0) : service(port) {
        service.open();
        thread_ = std::thread([this] { service.serve(); });
    }
    ~ServingService() {
        service.stop();
        thread_.join();
    }
    httplib::Client client() const { return httplib::Client(verify::LISTEN_HOST, service.port()); }

    verify::VerificationService service;

private:
    std::thread thread_;
};

}  // namespace tarnvik::test
