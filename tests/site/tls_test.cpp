// A server that takes encrypted connections only, with a CA of its own.
#include "admin/registers/registers.h"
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
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace tarnvik {
namespace {

std::string first_line(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// What a process that loads the settings and connects writes on standard error, and
// whether it connected: the warning comes once per process, so each case runs in one.
struct Outcome {
    std::string reason;  // "connected", or the client library's reason
    std::string errors;
};

// The warning comes once per process: every ssl_verify = no of this program is tried
// in a child, so that each child writes it.
Outcome connect_in_child() {
    char path[] = "/tmp/tarnvik-tls-stderr.XXXXXX";
    const int captured = ::mkstemp(path);
    int pipe_ends[2];
    if (captured < 0 || ::pipe(pipe_ends) != 0) return {"no child", ""};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(captured, STDERR_FILENO);
        std::string result = "connected";
        try {
            db::Connection connection(db::load_connection_settings(db::ConnectionRole::Program));
            const auto rows = connection.execute("SHOW STATUS LIKE 'Ssl_cipher'").rows;
            if (rows.empty() || rows.at(0)[1].display().empty()) result = "connected without TLS";
        } catch (const std::exception& error) {
            result = error.what();
        }
        [[maybe_unused]] const auto written = ::write(pipe_ends[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string reason;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    ::waitpid(child, nullptr, 0);
    std::ifstream in(path);
    std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::close(captured);
    ::unlink(path);
    return {reason, errors};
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
        // A client certificate of the server's own CA, which the server takes.
        const std::string tls = *folder + "/db/tls";
        const std::string client = "openssl req -newkey rsa:2048 -nodes -subj '/CN=station' -keyout '" + *folder +
                                   "/client.key' -out '" + *folder + "/client.csr' 2>/dev/null && openssl x509 -req -days 1 -in '" +
                                   *folder + "/client.csr' -CA '" + tls + "/ca.pem' -CAkey '" + tls +
                                   "/ca.key' -CAcreateserial -out '" + *folder + "/client.pem' 2>/dev/null";
        ASSERT_EQ(std::system(client.c_str()), 0);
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
    station::Weighing weighing;
    weighing.user = "op1";
    weighing.batch = "B1";
    weighing.amount = "1";
    weighing.weight = "12.5";
    weighing.today = {2026, 3, 5, 10, 30, 0};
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
    EXPECT_EQ(connect_in_child().reason, "connected") << "encrypted, as the child checks";
    ::setenv("TARNVIK_DB_SSL_CA", (*folder + "/other.pem").c_str(), 1);
    EXPECT_NE(connect_in_child().reason.find("certificate"), std::string::npos);
}

// A name other than the one the server's certificate carries (127.0.0.1, localhost)
// that still reaches this machine's loopback address; empty when there is none.
std::string another_name_of_loopback() {
    std::ifstream hosts("/etc/hosts");
    std::string address, name;
    for (std::string line; std::getline(hosts, line);) {
        std::istringstream words(line);
        if (!(words >> address) || address != "127.0.0.1") continue;
        while (words >> name)
            if (name != "localhost" && name.front() != '#') return name;
    }
    return {};
}

// Every way TLS can be asked for, against a server that encrypts with a CA of its own.
TEST_F(TlsTest, TheServersCertificateIsCheckedUnlessSslVerifyIsNo) {
    const std::string ca = *folder + "/db/tls/ca.pem";
    const struct {
        const char* name;
        const char* ssl_ca;      // nullptr: unset
        const char* ssl_verify;  // nullptr: unset
        const char* ssl_cert;    // nullptr: unset; else a client certificate and key are given
        std::string file;        // database.conf
        bool connects;
        const char* reason;  // a part of the refusal, or of nothing when it connects
        bool warned;
    } cases[] = {
        {"the CA given", ca.c_str(), nullptr, nullptr, "", true, "", false},
        {"the CA given, ssl_verify = yes", ca.c_str(), "yes", nullptr, "", true, "", false},
        {"no CA: the system's authorities, which never signed this server's certificate", nullptr, "yes", nullptr,
         "", false, "certificate", false},
        {"no CA, only a client certificate: checked all the same", nullptr, nullptr, "client", "", false,
         "certificate", false},
        {"a client certificate and ssl_verify = no", nullptr, "no", "client", "", true, "", true},
        {"no CA and ssl_verify = no: connects, said on standard error", nullptr, "no", nullptr, "", true, "", true},
        {"an empty ssl_ca variable leaves the file's", "", nullptr, nullptr, "ssl_ca = " + ca + "   # the site's CA\n",
         true, "", false},
        {"empty variables turn nothing off: the file's CA is checked", "", "", nullptr,
         "ssl_ca = " + *folder + "/other.pem\n", false, "certificate", false},
        {"an empty variable alone asks for no TLS: the server refuses plain text", "", "", nullptr, "", false, "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryWorkdir workdir(false);
        if (!c.file.empty()) {
            std::ofstream(db::DATABASE_SETTINGS_FILE) << c.file;
            std::filesystem::permissions(db::DATABASE_SETTINGS_FILE, std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::owner_write);
        }
        for (const auto& [variable, value] : {std::pair{"TARNVIK_DB_SSL_CA", c.ssl_ca},
                                              std::pair{"TARNVIK_DB_SSL_VERIFY", c.ssl_verify}}) {
            if (value) ::setenv(variable, value, 1);
            else ::unsetenv(variable);
        }
        if (c.ssl_cert) {
            ::setenv("TARNVIK_DB_SSL_CERT", (*folder + "/client.pem").c_str(), 1);
            ::setenv("TARNVIK_DB_SSL_KEY", (*folder + "/client.key").c_str(), 1);
        }
        const Outcome outcome = connect_in_child();
        ::unsetenv("TARNVIK_DB_SSL_CERT");
        ::unsetenv("TARNVIK_DB_SSL_KEY");
        if (c.connects) {
            EXPECT_EQ(outcome.reason, "connected");
        } else {
            EXPECT_NE(outcome.reason, "connected");
            EXPECT_NE(outcome.reason, "connected without TLS");
            EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        }
        const std::string warning = std::string(db::UNVERIFIED_TLS_WARNING) + "\n";
        EXPECT_EQ(outcome.errors.find(warning) != std::string::npos, c.warned) << outcome.errors;
    }
}

// The certificate names 127.0.0.1 and localhost; the same server reached by another
// name is refused while the check is on.
TEST_F(TlsTest, AHostNameTheCertificateDoesNotCarryIsRefused) {
    const std::string name = another_name_of_loopback();
    if (name.empty()) GTEST_SKIP() << "/etc/hosts gives 127.0.0.1 no other name";
    ::setenv("TARNVIK_DB_HOST", name.c_str(), 1);
    const std::string reason = reason_of_failure();
    ::setenv("TARNVIK_DB_HOST", "127.0.0.1", 1);
    EXPECT_NE(reason, "connected") << name;
    EXPECT_NE(reason.find("TLS/SSL error"), std::string::npos) << reason;
    ::setenv("TARNVIK_DB_HOST", name.c_str(), 1);
    ::setenv("TARNVIK_DB_SSL_VERIFY", "no", 1);
    EXPECT_EQ(connect_in_child().reason, "connected") << "only the name was wrong";
    ::setenv("TARNVIK_DB_HOST", "127.0.0.1", 1);
}

// TLS settings against a server that does not encrypt: refused, never plain text.
TEST_F(TlsTest, TlsSettingsAgainstAServerWithoutTlsAreRefused) {
    const std::string plain_folder = std::getenv("TARNVIK_TEST_DB_FOLDER");
    ::setenv("TARNVIK_DB_PORT", first_line(plain_folder + "/port").c_str(), 1);
    ::setenv("TARNVIK_DB_PASSWORD", first_line(plain_folder + "/password").c_str(), 1);
    for (const char* verify : {"yes", "no"}) {
        SCOPED_TRACE(verify);
        ::setenv("TARNVIK_DB_SSL_VERIFY", verify, 1);
        const std::string reason = connect_in_child().reason;
        EXPECT_NE(reason, "connected");
        EXPECT_TRUE(reason.find("SSL") != std::string::npos || reason.find("encrypt") != std::string::npos)
            << reason;
    }
    ::setenv("TARNVIK_DB_PORT", first_line(*folder + "/db/port").c_str(), 1);
    ::setenv("TARNVIK_DB_PASSWORD", first_line(*folder + "/db/password").c_str(), 1);
}

}  // namespace
}  // namespace tarnvik
