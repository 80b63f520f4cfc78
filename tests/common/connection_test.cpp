/*
 * Tests the database layer against a real test instance. ConnectionTest creates one TestDatabase
 * for the suite and resets it before each test, then rebuilds the requests table that the shared
 * mysqlcon() connection works on. The ConnectionSettings tests cover environment variables,
 * defaults, and the line-by-line reading of database.conf, including quoting, comments, and
 * refused passwords. HostListTest covers comma-separated host lists: the first host that answers
 * is used, a connection moves on after a loss, nodes that refuse work are passed over, and the
 * host that worked is remembered for later starts.
 */
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "common/number_format.h"
#include "tests/support/recorders.h"
#include "tests/support/refusing_node.h"
#include "tests/support/refusing_port.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>
#include <iostream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnvik::db {
namespace {

class ConnectionTest : public ::testing::Test {
protected:
    // One instance serves every test of the suite. It is created before the first test and deleted
    // after the last, and helpers reach it through the static pointer.
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override {
        // The reset comes first and the table is created after it, so each test starts with an
        // empty requests table and its row counts see only its own inserts.
        database->reset();
        mysqlcon().execute(schema::CREATE_REQUESTS);
    }
    // Each call binds a new qr_token ("t-1", "t-2", …) from a counter that is never reset, so
    // tokens differ across all tests. Each call also commits, so the row is visible to the
    // separate session behind database->count.
    static long long insert(const std::string& weight, const std::string& date,
                            const Param& user = std::string("op1")) {
        mysqlcon().execute(
            "INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, ?, ?, ?, ?, ?)",
            {std::string("t-") + std::to_string(++tokens), user, std::string("B1"), weight,
             std::string("1"), std::string(date)});
        mysqlcon().commit();
        return static_cast<long long>(mysqlcon().last_insert_id());
    }
    static std::string day_total(const std::string& date) {
        // SUM over no matching rows is NULL. It reaches format_total as nullopt, which the tests
        // expect to show as "0".
        auto row = mysqlcon().execute("SELECT SUM(weight) FROM requests WHERE date = ?", {date}).rows.at(0);
        return format_total(row[0].is_null() ? std::nullopt : std::optional<double>(row[0].real()));
    }
    static inline test::TestDatabase* database = nullptr;
    static inline int tokens = 0;
};

TEST_F(ConnectionTest, WeightTotalsReadEachTextsLeadingNumber) {
    // 10.5 + 4.5 = 15, which is shown with one decimal as "15.0".
    insert("10.5", "2026-03-05");
    insert("4.5", "2026-03-05");
    EXPECT_EQ(day_total("2026-03-05"), "15.0");
    insert("abc", "2026-03-05");
    EXPECT_EQ(day_total("2026-03-05"), "15.0") << "a weight that is no number adds 0";
    insert("12,5", "2026-03-06");
    EXPECT_EQ(day_total("2026-03-06"), "12.0") << "a decimal comma counts the whole part only";
    EXPECT_EQ(day_total("2026-03-07"), "0") << "no record: NULL sum";
    insert("0", "2026-03-08");
    EXPECT_EQ(day_total("2026-03-08"), "0");
}

TEST_F(ConnectionTest, CellsShowNoneForNullAndIsoDates) {
    // Null{} stores NULL in Users, and the UPDATE then clears the date as well, so one row holds
    // two NULL cells.
    const long long id = insert("7", "2026-03-05", Null{});
    mysqlcon().execute("UPDATE requests SET date = NULL WHERE id = ?", {id});
    insert("8", "2026-12-01");
    const auto rows = mysqlcon().execute("SELECT * FROM requests ORDER BY id").rows;
    ASSERT_EQ(rows.size(), 2u);
    // Cells are read by position in SELECT * order and also by column name.
    EXPECT_EQ(rows[0][0].display(), std::to_string(id));
    EXPECT_EQ(rows[0][1].display(), "None");
    EXPECT_EQ(rows[0][4].display(), "1");
    EXPECT_EQ(rows[0][5].display(), "None");
    EXPECT_EQ(rows[1][5].display(), "2026-12-01");
    EXPECT_EQ(rows[1]["DATE"].display(), "2026-12-01") << "names match without regard to case";
    EXPECT_EQ(rows[1]["Weight"].display(), "8");
}

TEST_F(ConnectionTest, QuotesAndSqlCharactersTravelAsText) {
    // Quotes, a statement separator, a comment marker and LIKE wildcards all travel as bound
    // parameters. The row count of 1 and the exact round-trip below show that none of them changed
    // the statement.
    const std::string hostile = "x' OR '1'='1\"; DROP TABLE requests; -- \\ % _";
    insert(hostile.substr(0, 32), "2026-03-05", hostile.substr(0, 30));
    const auto match = mysqlcon().execute("SELECT Users, weight FROM requests WHERE Users = ?",
                                          {hostile.substr(0, 30)});
    ASSERT_EQ(match.rows.size(), 1u);
    EXPECT_EQ(match.rows[0][0].text(), hostile.substr(0, 30));
    EXPECT_EQ(match.rows[0][1].text(), hostile.substr(0, 32));
    // The bare condition text used as a value matches no row.
    EXPECT_TRUE(mysqlcon().execute("SELECT id FROM requests WHERE Users = ?", {std::string("x' OR '1'='1")})
                    .rows.empty());
    EXPECT_EQ(database->count("requests"), 1);
}

TEST_F(ConnectionTest, TextIsStoredAsTyped) {
    // Accented letters and a four-byte character are expected back byte for byte.
    const std::string typed = "Açúcar 🔑 ÅÄÖ";
    insert("1", "2026-03-05", typed);
    EXPECT_EQ(mysqlcon().execute("SELECT Users FROM requests").rows.at(0)[0].text(), typed);
}

TEST_F(ConnectionTest, ErrorsCarryTheClientsDescription) {
    try {
        mysqlcon().execute("SELECT * FROM batch");
        FAIL() << "batch does not exist yet";
    } catch (const DbError& error) {
        // The message has the form "code (SQLSTATE): server text", and the server text includes
        // the test schema's name.
        EXPECT_EQ(error.code(), 1146u);
        EXPECT_EQ(std::string(error.what()),
                  "1146 (42S02): Table '" + database->schema() + ".batch' doesn't exist");
    }
}

TEST_F(ConnectionTest, StrictModeRefusesAnAmountThatIsNoNumber) {
    // Amount gets text that is not a number; the statement must fail and store nothing.
    EXPECT_THROW(mysqlcon().execute("INSERT INTO requests (batch, weight, Amount, date) VALUES (?, ?, ?, ?)",
                                    {std::string("B"), std::string("1"), std::string("abc"),
                                     std::string("2026-03-05")}),
                 DbError);
    EXPECT_EQ(database->count("requests"), 0);
}

// A server whose default mode is lenient would cut a text too long for its column
// and report success; every session asks for strictness itself.
TEST_F(ConnectionTest, EverySessionIsStrictWhateverTheServerDefault) {
    const std::string mode = mysqlcon().execute("SELECT @@SESSION.sql_mode").rows.at(0)[0].text();
    // Only the presence of STRICT_ALL_TABLES is checked; other modes may be set with it.
    EXPECT_NE(mode.find("STRICT_ALL_TABLES"), std::string::npos) << mode;
}

TEST(ConnectionSettings, MissingPasswordNamesTheSetting) {
    // No password at all (nullopt). The constructor is expected to refuse before trying, with a
    // message that names the variable to set.
    ConnectionSettings settings{"127.0.0.1", 0, "tarnuser", std::nullopt, "tarnvik", {}, {}, {}, false};
    try {
        Connection connection(settings);
        FAIL() << "connected without a password";
    } catch (const DbError& error) {
        EXPECT_NE(std::string(error.what()).find("TARNVIK_DB_PASSWORD"), std::string::npos) << error.what();
    }
}

TEST(ConnectionSettings, EnvironmentWinsAndDefaultsApply) {
    // Host and port are saved and cleared so that the role defaults apply: "localhost" for Program
    // and the loopback address for VerificationService. A set variable then wins over the default.
    const char* saved = std::getenv("TARNVIK_DB_HOST");
    const std::string saved_host = saved ? saved : "";
    ::unsetenv("TARNVIK_DB_HOST");
    const char* saved_port_value = std::getenv("TARNVIK_DB_PORT");
    const std::string saved_port = saved_port_value ? saved_port_value : "";
    ::unsetenv("TARNVIK_DB_PORT");
    EXPECT_EQ(load_connection_settings(ConnectionRole::Program).host, "localhost");
    EXPECT_EQ(load_connection_settings(ConnectionRole::VerificationService).host, "127.0.0.1");
    ::setenv("TARNVIK_DB_HOST", "db.example", 1);
    EXPECT_EQ(load_connection_settings(ConnectionRole::Program).host, "db.example");
    if (saved) ::setenv("TARNVIK_DB_HOST", saved_host.c_str(), 1);
    else ::unsetenv("TARNVIK_DB_HOST");
    if (saved_port_value) ::setenv("TARNVIK_DB_PORT", saved_port.c_str(), 1);
}

TEST(ConnectionSettings, TheSettingsFileFillsWhatTheEnvironmentLeavesOpen) {
    test::TemporaryWorkdir workdir(false);
    const char* saved = std::getenv("TARNVIK_DB_PORT");
    const std::string saved_port = saved ? saved : "";
    ::unsetenv("TARNVIK_DB_PORT");
    {
        // The scope closes the stream, so the file is complete before chmod and loading.
        std::ofstream file(DATABASE_SETTINGS_FILE);
        file << "# written by hand\nport = 3307\nuser = someone\n";
    }
    ::chmod(DATABASE_SETTINGS_FILE, 0644);
    test::CapturedStream err(std::cerr);
    const auto settings = load_connection_settings(ConnectionRole::Program);
    EXPECT_EQ(settings.port, 3307u);
    // The file's user line loses to the environment's user.
    EXPECT_EQ(settings.user, std::getenv("TARNVIK_DB_USER")) << "the environment wins";
    EXPECT_NE(err.text().find("can be read by other users; run: chmod 600 database.conf"), std::string::npos)
        << err.text();

    // A port that is not wholly digits is refused with an exception, not read as 80.
    std::ofstream(DATABASE_SETTINGS_FILE) << "port = 80a\n";
    EXPECT_THROW(load_connection_settings(ConnectionRole::Program), std::runtime_error);
    if (saved) ::setenv("TARNVIK_DB_PORT", saved_port.c_str(), 1);
}

// Restores an environment variable when the test ends.
class ScopedEnvironment {
public:
    // A null value unsets the variable, while an empty string sets it to empty. The old value is
    // copied into a std::string because setenv may invalidate the pointer that getenv returned.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller passes a string
    // literal.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(ConnectionSettings, APortWithoutAHostMeansTcpToLoopback) {
    test::TemporaryWorkdir workdir(false);
    const ScopedEnvironment host("TARNVIK_DB_HOST", nullptr);
    // With a port but no host, both roles go to the loopback address rather than the name
    // localhost.
    const ScopedEnvironment port("TARNVIK_DB_PORT", "3307");
    for (const auto role : {ConnectionRole::Program, ConnectionRole::VerificationService}) {
        const auto settings = load_connection_settings(role);
        EXPECT_EQ(settings.host, "127.0.0.1");
        EXPECT_EQ(settings.port, 3307u);
    }
    // This restores the host variable to unset before the earlier host guard restores the original
    // value, because locals are destroyed in reverse order.
    const ScopedEnvironment named("TARNVIK_DB_HOST", "localhost");
    EXPECT_EQ(load_connection_settings(ConnectionRole::Program).host, "localhost") << "a host given is kept";
}

// Cleared before the file tests so that only database.conf supplies values.
const char* const DB_VARIABLES[] = {"TARNVIK_DB_HOST",   "TARNVIK_DB_PORT",     "TARNVIK_DB_USER",
                                    "TARNVIK_DB_PASSWORD", "TARNVIK_DB_NAME",    "TARNVIK_DB_SSL_CA",
                                    "TARNVIK_DB_SSL_CERT", "TARNVIK_DB_SSL_KEY", "TARNVIK_DB_SSL_VERIFY"};

// database.conf is read line by line as tarnvik.conf is: comments after a value, a "#"
// inside one, and empty variables that leave the file's value in place.
TEST(ConnectionSettings, TheFileTakesCommentsAsTarnvikConfDoesAndEmptyVariablesSayNothing) {
    const struct {
        const char* name;
        std::string file;
        std::function<void(const ConnectionSettings&)> check;
    } cases[] = {
        {"a comment after a value", "host = db1 # main\nport = 3307 ; the plant's\n",
         [](const ConnectionSettings& s) {
             EXPECT_EQ(s.host, "db1");
             EXPECT_EQ(s.port, 3307u);
         }},
        {"a # inside a value stays", "password = pa#ss;word   # not this\n",
         [](const ConnectionSettings& s) { EXPECT_EQ(s.password, "pa#ss;word"); }},
        {"comment lines of either kind, and blanks", "# a\n; b\n\n   # c\nuser = u1\n",
         [](const ConnectionSettings& s) { EXPECT_EQ(s.user, "u1"); }},
        {"no TLS without an ssl_* key", "host = db1\n",
         [](const ConnectionSettings& s) { EXPECT_FALSE(s.uses_tls()); }},
        {"a client certificate alone: TLS, checked", "ssl_cert = /c.pem\nssl_key = /c.key\n",
         [](const ConnectionSettings& s) {
             EXPECT_TRUE(s.uses_tls());
             EXPECT_TRUE(s.ssl_verify);
         }},
        {"ssl_verify = yes alone: TLS against the system's authorities", "ssl_verify = yes  # the default\n",
         [](const ConnectionSettings& s) {
             EXPECT_TRUE(s.uses_tls());
             EXPECT_TRUE(s.ssl_verify);
             EXPECT_EQ(s.ssl_ca, "");
         }},
        {"ssl_verify = no: TLS, unchecked", "ssl_ca = /ca.pem\nssl_verify = no\n",
         [](const ConnectionSettings& s) {
             EXPECT_TRUE(s.uses_tls());
             EXPECT_FALSE(s.ssl_verify);
         }},
        {"any key's value may be quoted", "host = \"db1\"   # main\nport = '3307'\nssl_ca = \"/etc/ca #2.pem\"\n",
         [](const ConnectionSettings& s) {
             EXPECT_EQ(s.host, "db1");
             EXPECT_EQ(s.port, 3307u);
             EXPECT_EQ(s.ssl_ca, "/etc/ca #2.pem");
         }},
    };
    std::vector<std::unique_ptr<ScopedEnvironment>> cleared;
    // Every variable is set to an empty string rather than unset, which checks that an empty
    // variable leaves the file's value in place.
    for (const char* variable : DB_VARIABLES) cleared.push_back(std::make_unique<ScopedEnvironment>(variable, ""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryWorkdir workdir(false);
        std::ofstream(DATABASE_SETTINGS_FILE) << c.file;
        ::chmod(DATABASE_SETTINGS_FILE, 0600);
        test::CapturedStream err(std::cerr);
        c.check(load_connection_settings(ConnectionRole::Program));
    }
}

// A password in quotes keeps what a comment would take from it unquoted; one that a
// comment leaves empty, or a quote left open, is refused with the file and the line,
// never tried and never shown ("Xy9" stands for the password's characters).
TEST(ConnectionSettings, APasswordInQuotesKeepsCommentCharactersAndWhatCannotBeUsedIsRefused) {
    // These messages are reused by several cases; only the line number in front differs.
    const std::string empty_after_hash =
        "the password is empty, since \"#\" after a blank starts a comment; a password that begins with \"#\" "
        "is written in quotes: password = \"#...\"";
    const std::string open_double = "password: the value opens a \" that the line does not close "
                                    "(a \" inside the value is written \\\")";
    const std::string after_quote = "password: only a comment may follow the closing \", after a blank";
    const struct {
        const char* name;
        std::string file;
        const char* environment;  // TARNVIK_DB_PASSWORD; nullptr: unset
        std::string password;     // what is read, unless refused
        std::string refusal;      // the whole message, or "" when read
    } cases[] = {
        {"# in double quotes", "password = \"#Xy9\"\n", nullptr, "#Xy9", ""},
        {"# ; and a blank in single quotes", "password = '#Xy9 ;x'\n", nullptr, "#Xy9 ;x", ""},
        {"a comment after the closing quote", "password = \"a b\" # note\n", nullptr, "a b", ""},
        {"blanks inside the quotes stay", "password = '  Xy9 ; '\t; note\n", nullptr, "  Xy9 ; ", ""},
        {"no blank around the =", "password=\"#Xy9\"\n", nullptr, "#Xy9", ""},
        {"escaped quotes and backslash", R"(password = "say \"hi\" it\'s \\ ok")" "\n", nullptr,
         R"(say "hi" it's \ ok)", ""},
        {"the other quote needs no escape", "password = \"it's\"\n", nullptr, "it's", ""},
        {"MySQL's escapes; before anything else the backslash stays", R"(password = 'a\sb\tc\nd\re\bf\q\#')" "\n",
         nullptr, "a b\tc\nd\re\bf\\q\\#", ""},
        {"empty quotes: an empty password, as written", "password = \"\"   # none\n", nullptr, "", ""},
        {"a line ending in CR LF", "password = \"a #b\"\r\nuser = u\r\n", nullptr, "a #b", ""},
        {"the last line of a key wins, also over a refused one", "password = \"Xy9\npassword = \"#Xy9\"\n", nullptr,
         "#Xy9", ""},

        {"unquoted: a # inside stays, the comment goes", "password = pa#ss;word   # not this\n", nullptr,
         "pa#ss;word", ""},
        {"unquoted: a quote not at the start is text", "password = a\"b c\" ; x\n", nullptr, "a\"b c\"", ""},
        {"unquoted: a backslash is text", R"(password = a\sb\"c)" "\n", nullptr, R"(a\sb\"c)", ""},
        {"unquoted: nothing after the =, an empty password as before", "password =\n", nullptr, "", ""},

        {"# right after the = leaves it empty", "# db\n\npassword = #Xy9\n", nullptr, "",
         "database.conf line 3: " + empty_after_hash},
        {"; likewise", "password = ;Xy9\n", nullptr, "",
         "database.conf line 1: the password is empty, since \";\" after a blank starts a comment; a password that "
         "begins with \";\" is written in quotes: password = \";...\""},
        {"a comment alone after the =", "user = u\npassword =   # Xy9 note\n", nullptr, "",
         "database.conf line 2: " + empty_after_hash},
        {"an unclosed quote", "user = u\npassword = \"#Xy9\n", nullptr, "", "database.conf line 2: " + open_double},
        {"an escaped quote does not close it", "password = 'Xy9\\'\n", nullptr, "",
         "database.conf line 1: password: the value opens a ' that the line does not close "
         "(a ' inside the value is written \\')"},
        {"text after the closing quote", "password = \"Xy\"9\n", nullptr, "", "database.conf line 1: " + after_quote},
        {"a comment without a blank after the quote", "password = \"Xy9\"# note\n", nullptr, "",
         "database.conf line 1: " + after_quote},

        {"the environment's password wins over an emptied line", "password = #Xy9\n", "from-env", "from-env", ""},
        {"and over an unclosed quote", "password = 'Xy9\n", "from-env", "from-env", ""},
    };
    std::vector<std::unique_ptr<ScopedEnvironment>> cleared;
    // Unset here, unlike the empty strings above, so each case controls the password variable
    // alone.
    for (const char* variable : DB_VARIABLES) cleared.push_back(std::make_unique<ScopedEnvironment>(variable, nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set or unset for this case only, and restored at the end of the iteration.
        const ScopedEnvironment password("TARNVIK_DB_PASSWORD", c.environment);
        test::TemporaryWorkdir workdir(false);
        std::ofstream(DATABASE_SETTINGS_FILE) << c.file;
        ::chmod(DATABASE_SETTINGS_FILE, 0600);
        // A read case must have no expected refusal. A refused case must match the message exactly
        // and must not contain "Xy9", which stands in every case for the password's characters.
        try {
            const auto settings = load_connection_settings(ConnectionRole::Program);
            EXPECT_EQ(c.refusal, "") << "read, not refused";
            EXPECT_EQ(settings.password, c.password);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.refusal);
            EXPECT_EQ(std::string(error.what()).find("Xy9"), std::string::npos) << "the password is not shown";
        }
    }
}

// The examples of the README, written as database.conf, read back as they are printed.
TEST(ConnectionSettings, TheReadmesExamplesReadBackAsPrinted) {
    const struct {
        std::string text;
        std::string host;
        unsigned port;
        std::string user;
        std::string ssl_ca;
        std::optional<std::string> password;
    } cases[] = {
        {"# .local/run/database.conf\n"
         "host = db.example.lan   # the server; 127.0.0.1 for TCP on this computer\n"
         "port = 3306\n"
         "user = tarnuser\n"
         "password = ...\n"
         "database = tarnvik\n",
         "db.example.lan", 3306, "tarnuser", "", "..."},
        {"# database.conf of a station\n"
         "host = db1.example.lan, db2.example.lan, db3.example.lan\n"
         "user = tarnvik_station\n"
         "password = ...\n"
         "ssl_ca = /etc/tarnvik/db-ca.pem   ; the CA that signed the servers' certificates\n",
         "db1.example.lan, db2.example.lan, db3.example.lan", 0, "tarnvik_station", "/etc/tarnvik/db-ca.pem", "..."},
        {"# database.conf\n"
         "host = db1.example.lan:3306, db2.example.lan:3306, db3.example.lan:3306\n",
         "db1.example.lan:3306, db2.example.lan:3306, db3.example.lan:3306", 0, "tarnuser", "", std::nullopt},
        {"# database.conf\n"
         "password = \"#Xy9 ;x\"   # the password is #Xy9 ;x\n",
         "localhost", 0, "tarnuser", "", "#Xy9 ;x"},
    };
    // Each case must appear verbatim in the README inside an ini fence, so the documentation and
    // the parser cannot drift apart.
    std::ifstream readme_file(std::string(TARNVIK_SOURCE_DIR) + "/README.md");
    const std::string readme((std::istreambuf_iterator<char>(readme_file)), std::istreambuf_iterator<char>());
    std::vector<std::unique_ptr<ScopedEnvironment>> cleared;
    for (const char* variable : DB_VARIABLES) cleared.push_back(std::make_unique<ScopedEnvironment>(variable, nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(readme.find("```ini\n" + c.text + "```"), std::string::npos) << "the README prints it";
        test::TemporaryWorkdir workdir(false);
        std::ofstream(DATABASE_SETTINGS_FILE) << c.text;
        ::chmod(DATABASE_SETTINGS_FILE, 0600);
        // Where a file gives no value, the expectations show the defaults: port 0, the user
        // tarnuser, and the host localhost. A comma-separated host list is kept as one unparsed
        // string.
        const auto settings = load_connection_settings(ConnectionRole::Program);
        EXPECT_EQ(settings.host, c.host);
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.user, c.user);
        EXPECT_EQ(settings.ssl_ca, c.ssl_ca);
        EXPECT_EQ(settings.password, c.password);
        EXPECT_EQ(settings.uses_tls(), !c.ssl_ca.empty());
        EXPECT_TRUE(settings.ssl_verify);
    }
}

// An account of the test instance that signs in over TCP from this computer, dropped at the end.
class TemporaryAccount {
public:
    TemporaryAccount(test::TestDatabase& database, const std::string& password)
        : database_(database), user_("tarnvik_t" + std::to_string(::getpid()) + "_quoted") {
        // An account left by an earlier run with the same name is dropped first, so the CREATE
        // cannot fail on it.
        database_.execute("DROP USER IF EXISTS " + account());
        database_.execute("CREATE USER " + account() + " IDENTIFIED BY '" + password + "'");
    }
    ~TemporaryAccount() {
        // The failure is caught here because a destructor must not throw; it is reported as a test
        // failure instead.
        try {
            database_.execute("DROP USER IF EXISTS " + account());
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the account is left: " << error.what();
        }
    }
    const std::string& user() const { return user_; }

private:
    std::string account() const { return "'" + user_ + "'@'127.0.0.1'"; }
    test::TestDatabase& database_;
    std::string user_;
};

// The server takes the password as it was written between the quotes, escape and all.
TEST_F(ConnectionTest, AQuotedPasswordWithCommentCharactersReachesTheServerWhole) {
    // The password holds "#", ";", a blank and a double quote, all of which the file must carry
    // through its quoting.
    const TemporaryAccount account(*database, "#Xy9 ;\"q");
    const std::string& user = account.user();
    const ScopedEnvironment user_variable("TARNVIK_DB_USER", nullptr);
    const ScopedEnvironment password_variable("TARNVIK_DB_PASSWORD", nullptr);
    const ScopedEnvironment database_variable("TARNVIK_DB_NAME", nullptr);
    test::TemporaryWorkdir workdir(false);
    const auto write = [&](const std::string& password_line) {
        // No database: the account has no rights on any, only the right to sign in.
        std::ofstream(DATABASE_SETTINGS_FILE) << "user = " << user << "\n" << password_line << "\ndatabase =\n";
        ::chmod(DATABASE_SETTINGS_FILE, 0600);
    };

    // In the file, the inner double quote is escaped with a backslash. The server must accept the
    // unescaped password, and CURRENT_USER shows the account as bound to the loopback host.
    write(R"(password = "#Xy9 ;\"q"   # in quotes)");
    Connection connection(load_connection_settings(ConnectionRole::Program));
    EXPECT_EQ(connection.execute("SELECT CURRENT_USER()").rows.at(0)[0].text(), user + "@127.0.0.1");

    // Unquoted, the "#" after the blank starts a comment and leaves the password empty, so loading
    // refuses before any sign-in is tried.
    write(R"(password = #Xy9 ;"q)");
    EXPECT_THROW(load_connection_settings(ConnectionRole::Program), std::runtime_error) << "never tried as empty";
}

using test::RefusingPort;

class HostListTest : public ConnectionTest {
protected:
    // The host is replaced by the given list, and the port is set to 0 so that each entry's own
    // port is used.
    ConnectionSettings with_hosts(const std::string& hosts) const {
        ConnectionSettings settings = database->settings();
        settings.host = hosts;
        settings.port = 0;
        return settings;
    }
    // The test instance as a host:port entry, written in the same form as the other entries.
    std::string server() const { return "127.0.0.1:" + std::to_string(database->settings().port); }
};

TEST_F(HostListTest, AConnectionGoesToTheFirstHostThatAnswers) {
    const RefusingPort down, also_down;
    // The working server comes after one dead entry, after two (one written with a blank after the
    // comma), and first in the list.
    for (const std::string& hosts : {down.where() + "," + server(), down.where() + ", " + also_down.where() + "," + server(),
                                     server() + "," + down.where()}) {
        SCOPED_TRACE(hosts);
        Connection connection(with_hosts(hosts));
        EXPECT_EQ(connection.execute("SELECT 1").rows.at(0)[0].integer(), 1);
    }
    try {
        Connection connection(with_hosts(down.where() + "," + also_down.where()));
        FAIL() << "connected to nothing";
    } catch (const DbError& error) {
        // With every entry dead, the test accepts a connection-loss error or the client's 2002 or
        // 2003.
        EXPECT_TRUE(error.is_connection_loss() || error.code() == 2002 || error.code() == 2003) << error.what();
    }
}

TEST_F(HostListTest, ABadEntryRefusesTheWholeSettingBeforeConnecting) {
    // The entries are a port with a letter in it, port 0, and an entry with a blank inside. Each
    // one refuses the whole list, even though the first entry would work.
    for (const std::string& bad : {std::string("db2:33o6"), std::string("db2:0"), std::string("two words")}) {
        SCOPED_TRACE(bad);
        try {
            Connection connection(with_hosts(server() + ", " + bad));
            FAIL() << "connected with a bad host setting";
        } catch (const DbError& error) {
            EXPECT_EQ(error.code(), 2005u);  // CR_UNKNOWN_HOST
            EXPECT_NE(std::string(error.what()).find("Bad database host setting: not a host or host:port: " + bad),
                      std::string::npos)
                << error.what();
        }
    }
    // A bracketed IPv6 entry with a port is accepted as syntax; only its connection fails before
    // the next entry is used.
    Connection bracketed(with_hosts("[::1]:1, " + server()));
    EXPECT_EQ(bracketed.execute("SELECT 1").rows.at(0)[0].integer(), 1) << "an IPv6 entry is tried and passed over";
}

TEST_F(HostListTest, AfterALossTheNextHostThatAnswersIsUsed) {
    // Both entries reach the same server, so the move from one to the other shows as
    // the session's port number going round the list.
    const std::string hosts = server() + ",localhost:" + std::to_string(database->settings().port);
    Connection connection(with_hosts(hosts));
    const auto first = connection.execute("SELECT CONNECTION_ID()").rows.at(0)[0].integer();
    // The kill comes from a separate session. The next statement sees the loss and throws, and the
    // one after connects to another entry and gets a new connection id.
    database->execute("KILL CONNECTION " + std::to_string(first));
    EXPECT_THROW(connection.execute("SELECT 1"), DbError);
    EXPECT_EQ(connection.execute("SELECT 1").rows.at(0)[0].integer(), 1) << "the next operation works again";
    EXPECT_NE(connection.execute("SELECT CONNECTION_ID()").rows.at(0)[0].integer(), first);
}

// A cluster node without quorum accepts the session and refuses the work (1047).
TEST_F(HostListTest, ANodeThatRefusesWorkIsPassedOverAndTheHostThatWorkedComesFirstNextTime) {
    // This node accepts a session but refuses statements; sessions() counts how many sessions it
    // received.
    const test::RefusingNode refusing;
    // Removing the file stops a host remembered by an earlier run from changing which entry is
    // tried first.
    std::filesystem::remove(remembered_host_file());  // what an earlier run of these tests left
    const std::string hosts = refusing.where() + "," + server();
    {
        Connection connection(with_hosts(hosts));
        EXPECT_EQ(connection.execute("SELECT 1").rows.at(0)[0].integer(), 1);
        // The refusing node is tried first and passed over. The second connection then starts at
        // the host that worked, so the count stays at 1.
        EXPECT_EQ(refusing.sessions(), 1) << "tried first, found unusable";
    }
    Connection again(with_hosts(hosts));
    EXPECT_EQ(again.execute("SELECT 1").rows.at(0)[0].integer(), 1);
    EXPECT_EQ(refusing.sessions(), 1) << "the host that worked is tried first";
    std::ifstream file(remembered_host_file());
    std::string remembered;
    std::getline(file, remembered);
    EXPECT_EQ(remembered, server()) << "for the next start of the program";

    try {
        // A list with only the refusing node leaves nothing to fall back on, so the server's 1047
        // reaches the caller and is classified as NodeUnusable.
        Connection connection(with_hosts(refusing.where()));
        connection.execute("SELECT 1 FROM requests");
        FAIL() << "the node refuses work";
    } catch (const DbError& error) {
        EXPECT_EQ(classify(error), ErrorKind::NodeUnusable) << error.what();
        EXPECT_EQ(std::string(error.what()), "1047 (08S01): WSREP has not yet prepared node for application use");
    }
}

// What a program that ran before found is read once, when a host list is first used.
TEST_F(HostListTest, ARestartedProgramStartsAtTheRememberedHostOfItsOwnList) {
    const test::RefusingNode refusing;
    std::filesystem::create_directories(remembered_host_file().parent_path());
    // The remembered file is written before this list is first used, so the working host is tried
    // first and the refusing node gets no session.
    std::ofstream(remembered_host_file()) << server() << "\n";
    Connection connection(with_hosts(refusing.where() + ", " + server()));
    EXPECT_EQ(connection.execute("SELECT 1").rows.at(0)[0].integer(), 1);
    EXPECT_EQ(refusing.sessions(), 0) << "the remembered host was tried first";

    // A name that is no entry of the list changes nothing: the list is tried in its order.
    const test::RefusingNode other;
    std::ofstream(remembered_host_file()) << "db.elsewhere:3306\n";
    // The remembered name is not an entry of this list, so the order stands and the first entry
    // receives one session.
    Connection fresh(with_hosts(other.where() + "," + server() + ",127.0.0.1:1"));
    EXPECT_EQ(fresh.execute("SELECT 1").rows.at(0)[0].integer(), 1);
    EXPECT_EQ(other.sessions(), 1);
}

TEST_F(ConnectionTest, UnderAutocommitACommitAsksNothingOfTheServer) {
    insert("1", "2026-03-05");
    // Under autocommit, the insert above was already durable when it returned.
    const auto id = mysqlcon().execute("SELECT CONNECTION_ID()").rows.at(0)[0].integer();
    database->execute("KILL CONNECTION " + std::to_string(id));
    // The change before it was durable when it answered; a lost connection changes nothing.
    EXPECT_NO_THROW(mysqlcon().commit());
    EXPECT_EQ(database->count("requests"), 1);
    EXPECT_THROW(mysqlcon().execute("SELECT 1"), DbError) << "the next statement finds the loss";
    EXPECT_EQ(mysqlcon().execute("SELECT 1").rows.at(0)[0].integer(), 1) << "and the one after works";
}

TEST_F(ConnectionTest, ATransactionIsAllOrNothing) {
    // The statement runs inside the explicit transaction, so its row stays invisible to the
    // separate session that counts.
    const auto add = [](const char* token) {
        mysqlcon().execute("INSERT INTO requests (qr_token, batch, weight, Amount) VALUES (?, 'B1', '1', 1)",
                           {std::string(token)});
    };
    mysqlcon().begin();
    add("a");
    EXPECT_EQ(database->count("requests"), 0) << "not seen outside before its commit";
    // A rollback leaves the count at 0. The two later inserts commit together, which brings it to
    // 2.
    mysqlcon().rollback();
    EXPECT_EQ(database->count("requests"), 0);

    mysqlcon().begin();
    add("b");
    add("c");
    mysqlcon().commit();
    EXPECT_EQ(database->count("requests"), 2);
}

}  // namespace
}  // namespace tarnvik::db
