#include "tests/support/recorders.h"
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

namespace tarnvik::verify {
namespace {

TEST(ServiceOutage, TheDatabaseStoppedGives500AndItsReturnThePageAgain) {
    test::TestDatabase database;
    const std::string token = "5d0c4c1e-8f9a-4b7e-a1d2-3c4b5a6f7e80";
    test::store_record(database, {.token = token});
    test::ServingService serving;

    test::TestDatabase::stop_server();
    {
        test::CapturedStream errors(std::cerr);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            const auto answer = serving.client().Get("/request/" + token);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 500);
            EXPECT_NE(answer->body.find("500 Internal Server Error"), std::string::npos);
        }
        // The client's own error: "2002 (HY000): Can't connect to server on '127.0.0.1' (115)".
        EXPECT_NE(errors.text().find("Verification page failed: 2002 (HY000): Can't connect to server on '127.0.0.1'"),
                  std::string::npos)
            << errors.text();
    }
    test::TestDatabase::start_server();

    const auto answer = serving.client().Get("/request/" + token);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << "no restart of the service is needed";
    EXPECT_NE(answer->body.find("<strong>Peso:</strong> 12,5"), std::string::npos);
}

}  // namespace
}  // namespace tarnvik::verify
