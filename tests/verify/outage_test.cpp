/*
 * Stops the shared database server under a running service and checks that record pages and
 * /healthz answer 503 with Retry-After 1 and the safe headers, while the failed connection is
 * logged to stderr. It then starts the server again and checks that the same service answers 200
 * with the record's page.
 */
#include "tests/support/recorders.h"
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

namespace tarnvik::verify {
namespace {

TEST(ServiceOutage, TheDatabaseStoppedGives503AndItsReturnThePageAgain) {
    test::TestDatabase database;
    const std::string token = "5d0c4c1e-8f9a-4b7e-a1d2-3c4b5a6f7e80";
    test::store_record(database, {.token = token});
    test::ServingService serving;
    ASSERT_EQ(serving.get("/request/" + token)->status, 200) << "a pooled connection is open before the outage";

    // Stops the server itself, not just one connection.
    test::TestDatabase::stop_server();
    {
        // Captures std::cerr so that the logged connection error can be checked.
        test::CapturedStream errors(std::cerr);
        for (const std::string& path : {"/request/" + token, "/request/" + token, std::string("/healthz")}) {
            SCOPED_TRACE(path);
            const auto answer = serving.get(path);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 503);
            EXPECT_EQ(answer->header("Retry-After"), "1");
            test::expect_safe_headers(*answer);
            if (path == "/healthz") EXPECT_EQ(answer->body, "unavailable");
            else EXPECT_NE(answer->body.find("<h1>503 Service Unavailable</h1>"), std::string::npos) << answer->body;
        }
        // The client's own error: "2002 (HY000): Can't connect to server on '127.0.0.1' (115)".
        EXPECT_NE(errors.text().find("no database connection: 2002 (HY000): Can't connect to server on '127.0.0.1'"),
                  std::string::npos)
            << errors.text();
    }
    test::TestDatabase::start_server();

    // The same service, with no restart, must reconnect once the database is back.
    const auto health = serving.get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200) << "no restart of the service is needed";
    const auto answer = serving.get("/request/" + token);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find("<strong>Peso:</strong> 12,5"), std::string::npos);
}

}  // namespace
}  // namespace tarnvik::verify
