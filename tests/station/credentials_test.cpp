#include "common/db/connection.h"
#include "common/password.h"
#include "station/credentials.h"
#include "tests/station/station_fixture.h"

#include <gtest/gtest.h>

namespace tarnvik::station {
namespace {

using CredentialsTest = testing::StationDatabaseTest;

TEST_F(CredentialsTest, SignsInOnlyWithTheStoredPasswordOfTheTypedToken) {
    add_user("op1", hash_password("s3cret"));
    add_user("legacy", "plain-pw");  // written before passwords were hashed
    add_user("o'neil\"", hash_password("it's \"quoted\""));
    add_user("shared", hash_password("first"));
    add_user("shared", hash_password("second"));

    struct Case {
        const char* token;
        const char* password;
        bool signs_in;
    };
    const Case cases[] = {
        {"op1", "s3cret", true},
        {"op1", "S3cret", false},
        {"op1", "", false},
        {"op1", "s3cret ", false},
        {"legacy", "plain-pw", true},
        {"legacy", "plain-p", false},
        {"legacy", "plain-pw2", false},
        {"o'neil\"", "it's \"quoted\"", true},
        {"o'neil\"", "it's quoted", false},
        {"op1' OR '1'='1", "x' OR '1'='1", false},
        {"' OR ''='", "' OR ''='", false},
        {"shared", "first", true},
        {"shared", "second", true},
        {"nobody", "s3cret", false},
        {"op2", "s3cret", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("token [") + c.token + "] password [" + c.password + "]");
        EXPECT_EQ(credentials_match(db::mysqlcon(), c.token, c.password), c.signs_in);
    }
}

TEST_F(CredentialsTest, EmptyFieldsFindNothingWhenNoRowHoldsThem) {
    add_user("op1", hash_password("s3cret"));
    EXPECT_FALSE(credentials_match(db::mysqlcon(), "", ""));
}

TEST_F(CredentialsTest, MissingUsersTableIsADatabaseError) {
    try {
        credentials_match(db::mysqlcon(), "op1", "s3cret");
        FAIL() << "no error";
    } catch (const db::DbError& error) {
        EXPECT_EQ(error.code(), 1146u);
    }
}

}  // namespace
}  // namespace tarnvik::station
