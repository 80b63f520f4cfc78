#pragma once

#include "common/db/schema.h"
#include "tests/support/test_database.h"

#include <string>

namespace tarnvik::test {

// Inserts a weighing record the way the station stores it; returns its id.
inline long long insert_record(TestDatabase& database, const std::string& batch, const std::string& weight,
                               long long amount, const std::string& date, const std::string& user = "op1") {
    static int tokens = 0;
    database.execute(db::schema::CREATE_REQUESTS);
    const auto result = database.execute(
        "INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, ?, ?, ?, ?, ?)",
        {"token-" + std::to_string(++tokens), user, batch, weight, amount, date});
    return static_cast<long long>(result.insert_id);
}

}  // namespace tarnvik::test
