/*
 * Tests credentials_match against the users table of the station fixture's database, through the
 * global program connection db::mysqlcon(). It covers which token and password pairs sign in, and
 * that the result is the token as stored whatever its case. It checks that a plain stored password
 * is replaced by an argon2id hash at its first sign-in unless the column is too narrow. It also
 * covers empty fields and a missing table. Each test adds its own users with add_user before
 * signing in.
 */
#include "common/db/connection.h"
#include "common/password.h"
#include "station/credentials.h"
#include "tests/station/station_fixture.h"

#include <gtest/gtest.h>

namespace tarnvik::station {
namespace {

using CredentialsTest = testing::StationDatabaseTest;

// Only exact passwords match: a different case, a trailing space, a prefix or a longer text all
// fail. Quotes in tokens and passwords are passed through as they are, and SQL-injection-shaped
// input matches nothing. With two rows sharing a token, either stored password signs in, and
// unknown tokens never do.
TEST_F(CredentialsTest, SignsInOnlyWithTheStoredPasswordOfTheTypedToken) {
    add_user("op1", hash_password("s3cret"));
    // Stored as plain text; credentials_match must accept it as well as hashes.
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
        EXPECT_EQ(credentials_match(db::mysqlcon(), c.token, c.password).has_value(), c.signs_in);
    }
}

// The typed token is matched without regard to case, and the stored spelling is returned. For
// example, typed "ANA.LIMA" yields "Ana.Lima".
TEST_F(CredentialsTest, TheOperatorIsTheTokenAsRegisteredNotAsTyped) {
    add_user("op1", hash_password("s3cret"));
    add_user("Ana.Lima", "plain-pw");
    const std::pair<const char*, const char*> cases[] = {
        {"op1", "op1"}, {"OP1", "op1"}, {"Op1", "op1"}, {"ana.lima", "Ana.Lima"}, {"ANA.LIMA", "Ana.Lima"}};
    for (const auto& [typed, registered] : cases) {
        SCOPED_TRACE(typed);
        const char* password = std::string(registered) == "op1" ? "s3cret" : "plain-pw";
        EXPECT_EQ(credentials_match(db::mysqlcon(), typed, password), registered);
    }
}

TEST_F(CredentialsTest, APlainPasswordIsRehashedAtItsFirstSignIn) {
    add_user("legacy", "plain-pw");
    add_user("other", "other-pw");
    ASSERT_TRUE(credentials_match(db::mysqlcon(), "legacy", "plain-pw"));
    const auto stored = database->execute("SELECT TOKEN, PASSWORD FROM users ORDER BY REGISTER").rows;
    // rfind with position 0 returns 0 only when the stored value starts with "$argon2id$";
    // stored[0] is legacy, the user added first.
    EXPECT_EQ(stored[0]["PASSWORD"].text().rfind("$argon2id$", 0), 0u) << stored[0]["PASSWORD"].text();
    EXPECT_EQ(stored[1]["PASSWORD"].text(), "other-pw") << "only the row that signed in";
    EXPECT_TRUE(credentials_match(db::mysqlcon(), "legacy", "plain-pw")) << "signs in with the hash";
    EXPECT_FALSE(credentials_match(db::mysqlcon(), "legacy", "wrong"));
    EXPECT_FALSE(credentials_match(db::mysqlcon(), "other", "plain-pw"));
}

// A 30-character PASSWORD column cannot hold the hash. Sign-in must still succeed, and the plain
// password must stay unchanged on both attempts.
TEST_F(CredentialsTest, APasswordColumnTooNarrowForAHashKeepsThePlainPassword) {
    // A users table made by an earlier system.
    database->execute(
        "CREATE TABLE users (REGISTER INT AUTO_INCREMENT PRIMARY KEY, TOKEN VARCHAR(30), PASSWORD VARCHAR(30), "
        "NAME VARCHAR(30))");
    add_user("legacy", "plain-pw");
    for (int sign_in = 0; sign_in < 2; ++sign_in) {
        SCOPED_TRACE(sign_in);
        EXPECT_EQ(credentials_match(db::mysqlcon(), "legacy", "plain-pw"), "legacy");
        EXPECT_EQ(database->execute("SELECT PASSWORD FROM users").rows.at(0)[0].text(), "plain-pw");
    }
}

TEST_F(CredentialsTest, EmptyFieldsFindNothingWhenNoRowHoldsThem) {
    add_user("op1", hash_password("s3cret"));
    EXPECT_FALSE(credentials_match(db::mysqlcon(), "", ""));
}

// No users table exists here, so the server's error 1146, table does not exist, must come out as a
// DbError instead of a plain "no match".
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
