/*
 * Tests hash_password, verify_password and make_uuid4. A hash starts with $argon2id$, does not
 * contain the password, and differs on each call. verify_password also accepts plain stored text.
 * Each token from make_uuid4 matches the lower-case version 4 pattern.
 */
#include "common/password.h"
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tarnvik {
namespace {

TEST(Password, HashVerifiesOnlyTheSamePassword) {
    const std::string hash = hash_password("s3cr'et\"");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(hash.find("s3cr"), std::string::npos);
    EXPECT_TRUE(verify_password(hash, "s3cr'et\""));
    EXPECT_FALSE(verify_password(hash, "s3cr'et"));
    EXPECT_FALSE(verify_password(hash, ""));
    EXPECT_NE(hash_password("s3cr'et\""), hash) << "each hash has its own salt";
}

// A stored value without the argon2id prefix is compared to the typed text byte for byte, so case
// and trailing spaces matter.
TEST(Password, LegacyPlainRowsCompareExactly) {
    EXPECT_TRUE(verify_password("plain", "plain"));
    EXPECT_FALSE(verify_password("plain", "Plain"));
    EXPECT_FALSE(verify_password("plain", "plain "));
    EXPECT_TRUE(verify_password("", ""));
}

TEST(Uuid4, LowerCaseHyphenatedVersion4) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string token = make_uuid4();
        EXPECT_TRUE(std::regex_match(token, form)) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace tarnvik
