// The verification service's account of scripts/db-accounts checks a partner's key and
// can do nothing else with the keys.
#include "common/db/partner_keys.h"
#include "common/db/schema.h"
#include "tests/support/recorders.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace tarnvik {
namespace {

// Reads "name = value" lines from an account file. Lines starting with '#' and lines without " = "
// are skipped, and a repeated name keeps its last value. The result is the test database's
// settings with only user and password replaced. values.at throws std::out_of_range if either name
// is missing, which is also what happens when the file cannot be opened and the loop reads
// nothing.
db::ConnectionSettings account(const test::TestDatabase& database, const std::string& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find(" = ");
        if (!line.starts_with("#") && equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 3);
    }
    db::ConnectionSettings settings = database.settings();
    settings.user = values.at("user");
    settings.password = values.at("password");
    return settings;
}

TEST(PartnerKeyAccountTest, TheVerificationServiceReadsKeysAndChangesNone) {
    test::TestDatabase database;
    test::TemporaryWorkdir folder(false);
    // The folder holding the test server's socket comes only from the environment, and the test
    // stops here if it is unset.
    const char* instance = std::getenv("TARNVIK_TEST_DB_FOLDER");
    ASSERT_NE(instance, nullptr);
    // The accounts script writes one settings file per account into folder/accounts. The options
    // after "--" are passed on for its own connection as the current OS user over the test socket,
    // and stdout goes to folder/out. Every path is single-quoted for the shell.
    const std::string command = std::string("'") + TARNVIK_SOURCE_DIR + "/scripts/db-accounts' apply --settings-dir '" +
                                folder.path() + "/accounts' --database " + database.schema() +
                                " --from 127.0.0.1 -- --socket='" + instance + "/mysqld.sock' --user=\"$(id -un)\" > '" +
                                folder.path() + "/out'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // The admin account creates the schema and a key first, so the verify account has a row to
    // read.
    db::Connection admin(account(database, folder.path() + "/accounts/tarnvik_admin.conf"));
    ASSERT_TRUE(db::ensure_schema(admin).empty());
    const auto made = db::create_partner_key(admin, "Mercado Central", db::PartnerScope::all_events, "", "office");

    db::Connection verify(account(database, folder.path() + "/accounts/tarnvik_verify.conf"));
    EXPECT_EQ(db::find_partner_key(verify, made.key), made.partner);
    // The three statements try to update, delete and insert key rows, each traced by its own text.
    for (const char* statement : {"UPDATE partner_keys SET revoked_at = NULL",
                                  "DELETE FROM partner_keys",
                                  "INSERT INTO partner_keys (name, scope, key_hash, created_by) "
                                  "VALUES ('x', 'all', REPEAT('a', 64), 'verify')"}) {
        SCOPED_TRACE(statement);
        try {
            verify.execute(statement);
            ADD_FAILURE() << "the verification service's account may change the keys";
        } catch (const db::DbError& error) {
            // Only error 1142 counts. A statement that fails for another reason, such as a syntax
            // or constraint error, still fails here.
            EXPECT_EQ(error.code(), 1142u) << error.what();
        }
    }
    // Finding the same partner again shows that none of the attempts changed the key.
    EXPECT_EQ(db::find_partner_key(verify, made.key), made.partner);
}

}  // namespace
}  // namespace tarnvik
