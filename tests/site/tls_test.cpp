// A server that takes encrypted connections only, with a CA of its own.
#include "admin/registers.h"
#include "verify/verification_service.h"
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "common/ui/startup.h"
#include "station/weighing.h"
#include "tests/support/recorders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarnvik {
namespace {

std::string first_line(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

const QString kFailure = QStringLiteral("No database: ");

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new std::string(std::filesystem::temp_directory_path() / ("tarnvik-tls-" + std::to_string(::getpid())));
        script = new std::string(std::getenv("TARNVIK_TEST_DB_SCRIPT"));
        const std::string start = "TARNVIK_DB_TLS=1 '" + *script + "' start '" + *folder + "/db'";
        ASSERT_EQ(std::system(start.c_str()), 0);
        // A CA that signed nothing this server holds.
        const std::string other = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Another CA' -keyout '" +
                                  *folder + "/other.key' -out '" + *folder + "/other.pem' 2>/dev/null";
        ASSERT_EQ(std::system(other.c_str()), 0);
        ::setenv("TARNVIK_DB_HOST", "127.0.0.1", 1);
        ::setenv("TARNVIK_DB_PORT", first_line(*folder + "/db/port").c_str(), 1);
        ::setenv("TARNVIK_DB_PASSWORD", first_line(*folder + "/db/password").c_str(), 1);
        ::setenv("TARNVIK_DB_USER", "tarnuser", 1);
        ::setenv("TARNVIK_DB_NAME", "tarnvik", 1);
    }
    static void TearDownTestSuite() {
        db::close_mysqlcon();
        std::system(("'" + *script + "' stop '" + *folder + "/db'").c_str());
        std::filesystem::remove_all(*folder);
        delete folder;
        delete script;
    }
    void SetUp() override {
        ::setenv("TARNVIK_DB_SSL_CA", (*folder + "/db/tls/ca.pem").c_str(), 1);
        ::unsetenv("TARNVIK_DB_SSL_VERIFY");
    }
    static std::string cipher_of(db::Connection& connection) {
        const auto rows = connection.execute("SHOW STATUS LIKE 'Ssl_cipher'").rows;
        return rows.empty() ? std::string() : rows.at(0)[1].display();
    }
    // What the client library says when it connects with the current settings.
    static std::string reason_of_failure() {
        try {
            db::Connection connection(db::load_connection_settings(db::ConnectionRole::Program));
        } catch (const db::DbError& error) {
            return error.what();
        }
        return "connected";
    }
    static inline std::string* folder = nullptr;
    static inline std::string* script = nullptr;
};

TEST_F(TlsTest, EachProgramConnectsEncryptedWithTheCaAndWorks) {
    test::ScopedDialogRecorder dialogs;
    ASSERT_TRUE(ui::open_program_database(kFailure));
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_FALSE(cipher_of(db::mysqlcon()).empty());

    // The administration program and the station, on the programs' connection.
    EXPECT_TRUE(db::ensure_schema(db::mysqlcon()).empty());
    EXPECT_EQ(admin::add_to_register(db::mysqlcon(), admin::BATCH_REGISTER, {"Sugar", "B1", ""}).status,
              admin::AddOutcome::Status::Stored);
    const station::Weighing weighing{"op1", "B1", "1", "12.5", {2026, 3, 5, 10, 30, 0}};
    EXPECT_GT(station::store_weighing(db::mysqlcon(), weighing, "tls-token"), 0);

    // The verification service, on its own connections.
    const auto page = db::get_db();
    EXPECT_FALSE(cipher_of(*page).empty());
    EXPECT_EQ(verify::request_view(*page, "tls-token").status, 200);
}

TEST_F(TlsTest, AConnectionWithoutTheCaOrWithAnotherIsRefusedAtStartUp) {
    for (const bool other_ca : {false, true}) {
        SCOPED_TRACE(other_ca ? "a CA that did not sign the server's certificate" : "no TLS settings");
        if (other_ca) ::setenv("TARNVIK_DB_SSL_CA", (*folder + "/other.pem").c_str(), 1);
        else ::unsetenv("TARNVIK_DB_SSL_CA");
        const std::string reason = reason_of_failure();
        ASSERT_NE(reason, "connected");
        test::ScopedDialogRecorder dialogs;
        EXPECT_FALSE(ui::open_program_database(kFailure));
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].title, "DB Error");
        EXPECT_EQ(dialogs->shown[0].text, kFailure + QString::fromStdString(reason));
        if (other_ca) {
            EXPECT_NE(reason.find("certificate"), std::string::npos) << reason;
        }
    }
}

// ssl_verify = no leaves the host name unchecked; the CA still has to have signed the
// server's certificate, and nothing falls back to plain text.
TEST_F(TlsTest, WithoutVerificationTheCaIsStillRequired) {
    ::setenv("TARNVIK_DB_SSL_VERIFY", "no", 1);
    db::Connection connection(db::load_connection_settings(db::ConnectionRole::Program));
    EXPECT_FALSE(cipher_of(connection).empty());
    ::setenv("TARNVIK_DB_SSL_CA", (*folder + "/other.pem").c_str(), 1);
    EXPECT_NE(reason_of_failure().find("certificate"), std::string::npos);
}

}  // namespace
}  // namespace tarnvik
