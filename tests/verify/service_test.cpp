/*
 * Drives the verification service over HTTP against a test database. It covers the record page at
 * /request/<token> and at GS1 Digital Link addresses, the withdrawn page built from the audit log,
 * and not-found and error answers. It also covers refused methods, HEAD, health, protective
 * headers and ETag caching. ServiceTest shares one database and one running service, emptying the
 * database and making the requests table again before each test; tests needing other options start
 * their own ServingService on port 0. ServiceLifeTest builds its own services to test opening,
 * stopping, listeners, worker and queue bounds, connection limits and the access log. The last two
 * suites call the renderer and access_log_line directly.
 */
#include "verify/verification_page.h"
#include "verify/verification_service.h"
#include "tests/support/recorders.h"
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace tarnvik::verify {
namespace {

using test::StoredRecord;

// The token of the record most tests store. The access log keeps only its first eight characters.
const std::string TOKEN = "0b7f5a52-3c1e-4d7a-9f7e-2a1c5e8d9b10";
const char* MISSING_NOTICE = "<p class=\"missing\">Registro não encontrado ou QR inválido.</p>";
// The notice that opens the withdrawn page, the page answered with 410.
const char* WITHDRAWN_NOTICE = "<p class=\"missing\">Esta pesagem foi retirada: o registro foi excluído.</p>";

// Builds the markup of one labelled field as the pages write it. It is searched for verbatim, so
// its spacing must match the renderer's.
std::string field(const std::string& label, const std::string& value) {
    return "<div class=\"field\"><strong>" + label + "</strong> " + value + "</div>";
}

// Checks whether the IPv6 loopback can be bound here. The probe socket is closed at once, so the
// check leaves nothing open.
bool has_ipv6_loopback() {
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return bound;
}

// A listener of another program on a port of the system's choice.
class ForeignListener {
public:
    // Binding port 0 lets the system choose a free port, which getsockname then reads back. listen
    // keeps that port taken, so a service told to use it must fail to open.
    ForeignListener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 1) != 0)
            throw std::runtime_error("cannot open a listener for the test");
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // Closing the socket in the destructor frees the port when the listener leaves its scope.
    ~ForeignListener() { ::close(socket_); }
    int port = 0;

private:
    int socket_ = -1;
};

class ServiceTest : public ::testing::Test {
protected:
    // One database and one service are made for the whole suite, so every test shares the same
    // running server.
    static void SetUpTestSuite() {
        database = new test::TestDatabase;
        serving = new test::ServingService;
    }
    static void TearDownTestSuite() {
        delete serving;
        delete database;
    }
    // Only the requests table exists before each test. The audit log and details tables appear
    // only when a test or a helper makes them.
    void SetUp() override {
        database->reset();
        database->execute(db::schema::CREATE_REQUESTS);
    }
    // An empty optional means the service gave no answer.
    static std::optional<test::HttpAnswer> get(const std::string& path) { return serving->get(path); }

    static inline test::TestDatabase* database = nullptr;
    static inline test::ServingService* serving = nullptr;
};

TEST_F(ServiceTest, AStoredRecordIsShownWithItsSixFields) {
    // store_record returns the new record's id, which the page must show as its first field.
    const long long id = test::store_record(*database, {.token = TOKEN});
    const auto answer = get("/request/" + TOKEN);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("Content-Type"), "text/html; charset=utf-8");
    const std::string& page = answer->body;
    // The six fields in page order, with the values store_record writes by default. The weight
    // 12,5 is shown exactly as stored, decimal comma and all.
    const std::vector<std::string> fields{
        field("ID:", std::to_string(id)), field("Usuário:", "op1"), field("Lote:", "L-2024"),
        field("Peso:", "12,5"),          field("Quantidade:", "3"), field("Data:", "2024-03-09"),
    };
    std::size_t previous = 0;
    for (const auto& expected : fields) {
        const auto at = page.find(expected);
        ASSERT_NE(at, std::string::npos) << expected << " in\n" << page;
        // EXPECT_GT requires each field to start strictly after the one before it.
        EXPECT_GT(at, previous) << expected << " out of order";
        previous = at;
    }
    EXPECT_EQ(page.find("missing\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Verificação de Pesagem</title>"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"), std::string::npos);
}

TEST_F(ServiceTest, NullUserAndDateShowNone) {
    // Passing db::Null stores NULL for the user and the date, and the page writes None for each.
    test::store_record(*database, {.token = TOKEN, .user = db::Null{}, .date = db::Null{}});
    const auto answer = get("/request/" + TOKEN);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find(field("Usuário:", "None")), std::string::npos) << answer->body;
    EXPECT_NE(answer->body.find(field("Data:", "None")), std::string::npos) << answer->body;
}

TEST_F(ServiceTest, UnknownTokensGetTheNotFoundPage) {
    // One token was never issued; the other percent-decodes to two bytes that are not valid UTF-8.
    // Both must get the verification page's own not-found document, with no fields.
    for (const std::string& token : {std::string("never-issued"), std::string("%FF%FE")}) {
        SCOPED_TRACE(token);
        const auto answer = get("/request/" + token);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(answer->header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(answer->body.find(MISSING_NOTICE), std::string::npos) << answer->body;
        EXPECT_EQ(answer->body.find("class=\"field\""), std::string::npos);
    }
}

// What a token whose record is gone answers, by what the audit trail holds.
TEST_F(ServiceTest, AWithdrawnWeighingAnswers410AndOthersStayNotFound) {
    // Each case starts from a database holding only the requests table, then builds what the token
    // will find: logged deletions, a later record with the same token, or nothing. Only an action
    // logged as delete makes the token answer 410. A reprint entry, or a deletion of a different
    // token, leaves it at 404.
    const struct {
        const char* name;
        std::function<void()> arrange;
        int status;
        std::vector<std::string> shown;
    } cases[] = {
        {"deleted at the station",
         [] { test::withdraw_record(*database, {.token = TOKEN, .batch = "L-2024-031"}, "2024-03-10 08:30:00"); },
         410,
         {WITHDRAWN_NOTICE, field("Lote:", "L-2024-031"), field("Retirada em:", "2024-03-10")}},
        {"deleted twice: the latest deletion",
         [] {
             // Of two deletions of the same token, the page shows the batch and the day of the
             // later one.
             test::withdraw_record(*database, {.token = TOKEN, .batch = "OLD"}, "2024-03-10 08:30:00");
             test::withdraw_record(*database, {.token = TOKEN, .batch = "NEW"}, "2024-04-01 23:59:59");
         },
         410,
         {field("Lote:", "NEW"), field("Retirada em:", "2024-04-01")}},
        {"a batch holding markup",
         [] { test::withdraw_record(*database, {.token = TOKEN, .batch = "<b>L&1</b> 'x'"}, "2024-03-10 08:30:00"); },
         410,
         {field("Lote:", "&lt;b&gt;L&amp;1&lt;/b&gt; &#39;x&#39;")}},
        {"only reprinted, then gone",
         [] { test::withdraw_record(*database, {.token = TOKEN}, "2024-03-10 08:30:00", "reprint"); },
         404,
         {MISSING_NOTICE}},
        {"another token deleted",
         [] { test::withdraw_record(*database, {.token = "some-other-token"}, "2024-03-10 08:30:00"); },
         404,
         {MISSING_NOTICE}},
        {"no audit trail table at all", [] {}, 404, {MISSING_NOTICE}},
        {"deleted, then stored again",
         [] {
             // A record stored again after its deletion takes precedence over the audit trail, so
             // the answer is 200 with the new batch.
             test::withdraw_record(*database, {.token = TOKEN}, "2024-03-10 08:30:00");
             test::store_record(*database, {.token = TOKEN, .batch = "BACK"});
         },
         200,
         {field("Lote:", "BACK")}},
        // The same with the table of what a weighing keeps beside its row, as a site has it.
        {"deleted twice, every table there",
         [] {
             // The same rules hold when the weighing details table exists, as it does at a site.
             // NEW and OLD are logged at the same second and OLDER earlier, yet NEW is shown. So
             // the latest time wins, and on a tie the entry logged last wins.
             database->execute(db::schema::CREATE_WEIGHING_DETAILS);
             test::withdraw_record(*database, {.token = TOKEN, .batch = "OLD"}, "2024-04-01 23:59:59");
             test::withdraw_record(*database, {.token = TOKEN, .batch = "NEW"}, "2024-04-01 23:59:59");
             test::withdraw_record(*database, {.token = TOKEN, .batch = "OLDER"}, "2024-03-10 08:30:00");
         },
         410,
         {WITHDRAWN_NOTICE, field("Lote:", "NEW"), field("Retirada em:", "2024-04-01")}},
        {"the token in capitals deleted, every table there",
         [] {
             database->execute(db::schema::CREATE_WEIGHING_DETAILS);
             std::string capitals = TOKEN;
             // The token is upper-cased before its deletion is logged. That deletion does not
             // match the lower-case token, which stays at 404, so the match is case-exact.
             for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             test::withdraw_record(*database, {.token = capitals}, "2024-03-10 08:30:00");
         },
         404,
         {MISSING_NOTICE}},
        {"deleted, then stored again, every table there",
         [] {
             database->execute(db::schema::CREATE_WEIGHING_DETAILS);
             test::withdraw_record(*database, {.token = TOKEN}, "2024-04-01 08:30:00");
             // Again, a record stored after its deletion takes precedence over the audit trail
             // when the details table exists.
             test::store_record(*database, {.token = TOKEN, .batch = "BACK"});
         },
         200,
         {field("Lote:", "BACK")}},
    };
    // Every answer, whatever its status, is the verification page with its heading, and carries no
    // unescaped <b>.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The database is reset per case because all cases share one test and one token.
        database->reset();
        database->execute(db::schema::CREATE_REQUESTS);
        c.arrange();
        const auto answer = get("/request/" + TOKEN);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->header("Content-Type"), "text/html; charset=utf-8");
        for (const std::string& shown : c.shown) EXPECT_NE(answer->body.find(shown), std::string::npos) << shown << " in\n" << answer->body;
        EXPECT_NE(answer->body.find("<h1>Verificação de Pesagem</h1>"), std::string::npos);
        EXPECT_EQ(answer->body.find("<b>"), std::string::npos);
    }
}

TEST_F(ServiceTest, ARecordWrittenAfterStartIsSeenByTheNextRequest) {
    // The service reads the database on every request, so a record stored after a 404 is found by
    // the very next request.
    ASSERT_EQ(get("/request/" + TOKEN)->status, 404);
    test::store_record(*database, {.token = TOKEN});
    EXPECT_EQ(get("/request/" + TOKEN)->status, 200);
}

TEST_F(ServiceTest, StoredMarkupIsEscapedInThePageSource) {
    // Markup goes into three different fields. Each must come out escaped, and the script tag must
    // never appear raw.
    test::store_record(*database, {.token = TOKEN,
                                   .user = std::string("<b>op</b>"),
                                   .batch = "A&B 'x' \"y\"",
                                   .weight = "<script>alert(1)</script>"});
    const auto answer = get("/request/" + TOKEN);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find(field("Usuário:", "&lt;b&gt;op&lt;/b&gt;")), std::string::npos);
    EXPECT_NE(answer->body.find(field("Lote:", "A&amp;B &#39;x&#39; &#34;y&#34;")), std::string::npos);
    EXPECT_NE(answer->body.find(field("Peso:", "&lt;script&gt;alert(1)&lt;/script&gt;")), std::string::npos);
    EXPECT_EQ(answer->body.find("<script>"), std::string::npos);
}

TEST_F(ServiceTest, ThePercentDecodedSegmentIsTheToken) {
    test::store_record(*database, {.token = TOKEN});
    std::string encoded;
    // Every character of the token is written as %XX in upper-case hex. The buffer of 4 holds the
    // percent sign, two hex digits and the terminating NUL.
    for (const char c : TOKEN) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
        encoded += escape;
    }
    // The decoded segment must equal the stored token, and the query string is ignored.
    const auto answer = get("/request/" + encoded + "?source=label");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST_F(ServiceTest, PathsOutsideTheRouteGetTheServersOwnNotFound) {
    test::store_record(*database, {.token = TOKEN});
    // Each of these paths lies off the route. They include trailing slashes, extra segments, a
    // slash encoded inside the token, and the route name in another case or spelling. Each gets
    // the server's generic 404, never the verification page.
    const std::vector<std::string> paths{"/", "/request", "/request/", "/request/" + TOKEN + "/",
                                         "/request/" + TOKEN + "/x", "/request/" + TOKEN + "%2F",
                                         "/request/ab%2Fcd", "/requests/" + TOKEN, "/REQUEST/" + TOKEN,
                                         "/favicon.ico", "/healthz/", "/HEALTHZ"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const auto answer = get(path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_NE(answer->body.find("<h1>404 Not Found</h1>"), std::string::npos) << answer->body;
        EXPECT_EQ(answer->body.find("Verificação"), std::string::npos);
    }
}

TEST_F(ServiceTest, WritingMethodsOnTheRoutesAreRefused) {
    test::store_record(*database, {.token = TOKEN});
    for (const std::string& path : {"/request/" + TOKEN, std::string("/healthz")}) {
        for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
            SCOPED_TRACE(path + " " + method);
            // Each writing request sends a body, and each is refused with 405 and an Allow header
            // naming GET and HEAD.
            const auto answer = serving->request(method, path, "id=1");
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 405);
            EXPECT_EQ(answer->header("Allow"), "GET, HEAD");
            EXPECT_NE(answer->body.find("<h1>405 Method Not Allowed</h1>"), std::string::npos) << answer->body;
        }
    }
    // None of the refused writes touched the table: the one stored record is still its only row.
    EXPECT_EQ(database->count("requests"), 1);
    // Outside the routes a writing method finds nothing either.
    const auto elsewhere = serving->request("POST", "/", "x");
    // Off the routes, a writing method gets 404 rather than 405.
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 404);
}

TEST_F(ServiceTest, HeadIsAnsweredLikeGetWithoutABody) {
    test::store_record(*database, {.token = TOKEN});
    const std::vector<std::pair<std::string, int>> cases{{"/request/" + TOKEN, 200}, {"/request/nothing", 404},
                                                         {"/healthz", 200}, {"/elsewhere", 404}};
    // HEAD must carry the same status and Content-Type as GET, and a Content-Length equal to the
    // GET body's size, but no body.
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        const auto full = get(path);
        const auto answer = serving->request("HEAD", path);
        ASSERT_TRUE(answer && full);
        EXPECT_EQ(answer->status, status);
        EXPECT_EQ(answer->header("Content-Type"), full->header("Content-Type"));
        EXPECT_EQ(answer->header("Content-Length"), std::to_string(full->body.size()));
        EXPECT_TRUE(answer->body.empty());
    }
}

TEST_F(ServiceTest, HealthSaysOkWhileTheDatabaseAnswers) {
    // While the database answers, health answers with the plain text ok.
    const auto answer = get("/healthz");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "ok");
    EXPECT_EQ(answer->header("Content-Type"), "text/plain; charset=utf-8");
}

// Every kind of answer carries the same protective headers.
TEST_F(ServiceTest, EveryAnswerCarriesTheSafeHeaders) {
    // The cases run in order and build on one another. The first case's record serves the later
    // GETs. The 410 case empties the database and logs a deletion. The last case drops the
    // requests table to cause a 500.
    const struct {
        const char* method;
        std::string path;
        std::function<void()> arrange;
        int status;
    } cases[] = {
        {"GET", "/request/" + TOKEN, [] { test::store_record(*database, {.token = TOKEN}); }, 200},
        {"GET", "/healthz", [] {}, 200},
        {"GET", "/request/unknown", [] {}, 404},
        {"GET", "/nowhere", [] {}, 404},
        {"POST", "/request/" + TOKEN, [] {}, 405},
        {"GET", "/request/" + TOKEN,
         [] {
             database->reset();
             database->execute(db::schema::CREATE_REQUESTS);
             test::withdraw_record(*database, {.token = TOKEN}, "2024-03-10 08:30:00");
         },
         410},
        {"GET", "/request/" + TOKEN, [] { database->execute("DROP TABLE requests"); }, 500},
    };
    // The 500 case writes its database error to standard error, which is captured here for the
    // length of the loop.
    test::CapturedStream errors(std::cerr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        c.arrange();
        const auto answer = serving->request(c.method, c.path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        test::expect_safe_headers(*answer);
    }
}

TEST_F(ServiceTest, AFailingStatementAnswers500AndTheServiceGoesOn) {
    test::store_record(*database, {.token = TOKEN});
    // Dropping the table makes the lookup statement itself fail rather than find nothing.
    database->execute("DROP TABLE requests");
    {
        test::CapturedStream errors(std::cerr);
        const auto answer = get("/request/" + TOKEN);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 500);
        EXPECT_NE(answer->body.find("<h1>500 Internal Server Error</h1>"), std::string::npos);
        // The report carries the server's error number, SQLSTATE and message, including the
        // schema-qualified table name.
        EXPECT_NE(errors.text().find("1146 (42S02): Table '" + database->schema() + ".requests' doesn't exist"),
                  std::string::npos)
            << errors.text();
    }
    // Once the record is stored again, the next request answers 200, so a failed statement does
    // not stop the service.
    test::store_record(*database, {.token = TOKEN});
    EXPECT_EQ(get("/request/" + TOKEN)->status, 200);
}

TEST_F(ServiceTest, RequestsAtTheSameMomentEachGetTheirOwnPage) {
    constexpr int requests = 32;
    for (int i = 0; i < requests; ++i)
        test::store_record(*database, {.token = "token-" + std::to_string(i), .batch = "B" + std::to_string(i)});
    // Every request thread waits on the shared future, and set_value releases all 32 together so
    // they reach the service at the same moment.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<std::string>> pages;
    for (int i = 0; i < requests; ++i)
        pages.push_back(std::async(std::launch::async, [i, start] {
            start.wait();
            const auto answer = get("/request/token-" + std::to_string(i));
            // A failed request returns the text failed, which cannot contain the expected batch
            // field, so the check below reports it.
            return answer && answer->status == 200 ? answer->body : std::string("failed");
        }));
    go.set_value();
    for (int i = 0; i < requests; ++i) {
        const std::string page = pages[i].get();
        // Each page must show its own batch, so an answer mixed up between concurrent requests is
        // caught.
        EXPECT_NE(page.find(field("Lote:", "B" + std::to_string(i))), std::string::npos) << i << ": " << page;
    }
}

TEST_F(ServiceTest, PooledConnectionsKilledBetweenRequestsAreReplacedUnseen) {
    test::store_record(*database, {.token = TOKEN});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(get("/request/" + TOKEN)->status, 200);
        // Every other connection on the test schema belongs to the service. An empty list would
        // mean it had closed its connection after the request.
        const auto others = database->execute(
            "SELECT ID FROM information_schema.processlist WHERE DB = ? AND ID <> CONNECTION_ID()", {database->schema()});
        ASSERT_FALSE(others.rows.empty()) << "the service keeps its connection open";
        for (const auto& row : others.rows) database->execute("KILL " + std::to_string(row[0].integer()));
        // The first request after the kill must still answer 200, with the dead connection
        // replaced and no error reaching the client.
        const auto answer = get("/request/" + TOKEN);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
}

TEST_F(ServiceTest, AKeptAliveConnectionIsAnsweredAgain) {
    test::store_record(*database, {.token = TOKEN});
    test::HttpConnection connection(DEFAULT_LISTEN_HOST, serving->service.port());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The final true asks for the connection to be kept alive. The three requests go over one
        // TCP connection, and each must be answered.
        ASSERT_TRUE(connection.send("GET", "/request/" + TOKEN, {}, {}, true));
        const auto answer = connection.receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
}

// Serving, stopping, the listener and the bounds, on services of the tests' own.
class ServiceLifeTest : public ::testing::Test {
protected:
    // Unlike ServiceTest, no shared service is made here; each test builds the services it needs.
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override {
        database->reset();
        // Each test starts with the default record stored under TOKEN.
        test::store_record(*database, {.token = TOKEN});
    }
    static inline test::TestDatabase* database = nullptr;
};

TEST_F(ServiceLifeTest, StartStopStartAnswersAgainOnTheSamePort) {
    // Port 0 lets the system choose a port at the first open. The test then expects later opens,
    // after a stop, to bind that same port.
    VerificationService service({.port = 0});
    service.open();
    const int port = service.port();
    EXPECT_NE(port, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The listener is opened again each round before serve is called.
        service.open();
        std::thread serving([&] { service.serve(); });
        // A browser-like connection kept alive must not hold the stop back.
        test::HttpConnection kept(DEFAULT_LISTEN_HOST, port);
        // This connection stays open after its answer, and stop must close it rather than wait for
        // it.
        ASSERT_TRUE(kept.send("GET", "/request/" + TOKEN, {}, {}, true));
        const auto answer = kept.receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        service.stop();
        serving.join();
        EXPECT_TRUE(kept.closed_by_server()) << "stop closes kept-alive connections";
        // After stop, nothing accepts a connection on the port, so a plain GET gets no answer.
        EXPECT_FALSE(test::http_get(DEFAULT_LISTEN_HOST, port, "/request/" + TOKEN)) << "nothing listens after stop";
    }
    // serve() alone opens the listener too, on the same port.
    std::thread serving([&] { service.serve(); });
    // serve may not be listening yet when the thread starts, so eventually retries until some
    // status comes back.
    int status = 0;
    EXPECT_TRUE(test::eventually([&] {
        const auto answer = test::http_get(DEFAULT_LISTEN_HOST, port, "/request/" + TOKEN);
        status = answer ? answer->status : 0;
        return status != 0;
    }));
    EXPECT_EQ(status, 200);
    service.stop();
    serving.join();
}

TEST_F(ServiceLifeTest, TheProgramsServiceListensOnLoopbackPort5000) {
    const VerificationService service;
    EXPECT_EQ(service.port(), 5000);
    EXPECT_EQ(service.address(), "http://127.0.0.1:5000");
    // The worker count is max(4, 2 × hardware threads), so 8 hardware threads give 16 workers. The
    // queue is then 8 × 16 = 128.
    EXPECT_EQ(service.options().workers, std::max(4u, 2 * std::thread::hardware_concurrency()));
    EXPECT_EQ(service.options().queue, 8 * service.options().workers);
}

TEST_F(ServiceLifeTest, ItListensWhereItIsTold) {
    std::vector<std::string> hosts{"127.0.0.1", "localhost"};
    // ::1 is tried only where it can be bound.
    if (has_ipv6_loopback()) hosts.push_back("::1");
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        test::ServingService serving({.host = host, .port = 0});
        const int port = serving.service.port();
        EXPECT_NE(port, DEFAULT_LISTEN_PORT);
        // An IPv6 host is written in brackets in the address, as URLs require.
        const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
        EXPECT_EQ(serving.service.address(), "http://" + shown + ":" + std::to_string(port));
        const auto answer = serving.get("/request/" + TOKEN);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    // The note shows in the test output when [::1] was skipped.
    if (!has_ipv6_loopback()) std::cout << "[ NOTE ] no IPv6 loopback here: [::1] was not tried\n";
}

TEST_F(ServiceLifeTest, AStopBeforeServingStartsIsNotLost) {
    VerificationService service({.port = 0});
    service.open();
    // A stop issued before serving is kept, so serve returns at once instead of blocking.
    service.stop();
    service.serve();  // returns at once
    SUCCEED();
}

TEST_F(ServiceLifeTest, ATakenPortIsKnownWhenTheListenerOpens) {
    {
        // The foreign listener holds its port for this scope, so open on that port must throw
        // ListenError naming the port and the host.
        const ForeignListener other;
        VerificationService service({.port = other.port});
        try {
            service.open();
            ADD_FAILURE() << "the port is taken";
        } catch (const ListenError& error) {
            EXPECT_EQ(std::string(error.what()), "port " + std::to_string(other.port) + " on 127.0.0.1 is already in use");
        }
    }
    // The service of another control window on the same port.
    test::ServingService first;
    // Here the second service picks the port that a running service already holds. Both open and
    // serve must throw, and the first service must keep answering.
    VerificationService second({.port = first.service.port()});
    EXPECT_THROW(second.open(), ListenError);
    EXPECT_THROW(second.serve(), ListenError);
    EXPECT_TRUE(first.get("/request/" + TOKEN)) << "the first service still answers";
}

TEST_F(ServiceLifeTest, AFullPoolAndQueueAnswer503WithRetryAfter) {
    // One worker and a queue of one: a single held request and a single waiting request fill the
    // service.
    test::ServingService serving({.port = 0, .workers = 1, .queue = 1});
    auto& service = serving.service;
    std::future<std::optional<test::HttpAnswer>> held, waiting;
    {
        // While the requests table is locked, the first request sits in the worker and the second
        // waits in the queue. load() counts each of them.
        test::RequestsLock lock(*database);
        held = std::async(std::launch::async, [&] { return serving.get("/request/" + TOKEN); });
        ASSERT_TRUE(test::eventually([&] { return service.load().busy == 1; })) << "the worker took the first request";
        waiting = std::async(std::launch::async, [&] { return serving.get("/request/" + TOKEN); });
        ASSERT_TRUE(test::eventually([&] { return service.load().queued == 1; })) << "the second waits in the queue";

        // A third request for a page or for health finds no worker and no queue room, so it is
        // refused with 503 and Retry-After 1.
        for (const std::string& path : {"/request/" + TOKEN, std::string("/healthz")}) {
            SCOPED_TRACE(path);
            const auto refused = serving.get(path);
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->status, 503);
            EXPECT_EQ(refused->header("Retry-After"), "1");
            EXPECT_NE(refused->body.find("<h1>503 Service Unavailable</h1>"), std::string::npos) << refused->body;
            test::expect_safe_headers(*refused);
        }
        // What needs no worker is still answered.
        const auto elsewhere = serving.get("/elsewhere");
        // An unknown path is answered 404 even when the service is full.
        ASSERT_TRUE(elsewhere);
        EXPECT_EQ(elsewhere->status, 404);
    }
    // The lock ends with its block, so both pending requests complete and load() drops back to
    // zero.
    for (auto* pending : {&held, &waiting}) {
        const auto answer = pending->get();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << "the held and the queued request are answered once the table is free";
    }
    EXPECT_EQ(service.load().busy + service.load().queued, 0u);
}

TEST_F(ServiceLifeTest, StopReturnsAtOnceWhileARequestIsHeldInALockedTable) {
    auto service = std::make_unique<VerificationService>(ServiceOptions{.port = 0});
    service->open();
    std::thread serving([&] { service->serve(); });
    // The lock stays held until the end of the test, so the worker's statement cannot finish while
    // stop runs.
    test::RequestsLock lock(*database);
    test::HttpConnection held(DEFAULT_LISTEN_HOST, service->port());
    ASSERT_TRUE(held.send("GET", "/request/" + TOKEN));
    ASSERT_TRUE(test::eventually([&] { return service->load().busy == 1; }));

    const auto before = std::chrono::steady_clock::now();
    // stop must return within a second, even though one worker is blocked in the database.
    service->stop();
    const auto took = std::chrono::steady_clock::now() - before;
    serving.join();
    std::cout << "[ FIGURE ] stop with a request held in a locked table: "
              << std::chrono::duration<double, std::milli>(took).count() << " ms\n";
    EXPECT_LT(took, std::chrono::seconds(1));
    // The held request's connection is closed without an answer.
    EXPECT_FALSE(held.receive(false, 5)) << "the held request is cut, not answered";
    EXPECT_FALSE(test::http_get(DEFAULT_LISTEN_HOST, service->port(), "/healthz")) << "nothing listens";

    const auto destroyed = std::chrono::steady_clock::now();
    // The lock is still held, yet destroying the service must return within 3 s.
    service.reset();  // its worker is still inside the database
    EXPECT_LT(std::chrono::steady_clock::now() - destroyed, std::chrono::seconds(3));
}

// The connection limits refuse what they do not admit instead of answering it.
TEST_F(ServiceLifeTest, ConnectionsBeyondThePerAddressLimitAreRefused) {
    // Allows at most two open connections from one client address.
    test::ServingService serving({.port = 0, .max_connections_per_address = 2});
    test::HttpConnection first(DEFAULT_LISTEN_HOST, serving.service.port());
    test::HttpConnection second(DEFAULT_LISTEN_HOST, serving.service.port());
    // The server has taken both once each has been answered.
    for (auto* connection : {&first, &second}) {
        ASSERT_TRUE(connection->send("GET", "/elsewhere", {}, {}, true));
        ASSERT_TRUE(connection->receive());
    }
    test::HttpConnection third(DEFAULT_LISTEN_HOST, serving.service.port());
    third.send("GET", "/request/" + TOKEN);
    // The third connection from the same address is closed with no answer, while the first keeps
    // being served.
    EXPECT_FALSE(third.receive()) << "a third connection from the same address is closed unanswered";
    first.send("GET", "/request/" + TOKEN, {}, {}, true);
    const auto still = first.receive();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200);
}

TEST_F(ServiceLifeTest, IdleConnectionsTimeOut) {
    // The server closes a connection that sends nothing for one second. The wait below allows 30 s
    // for this.
    test::ServingService serving({.port = 0, .idle_timeout_seconds = 1});
    test::HttpConnection idle(DEFAULT_LISTEN_HOST, serving.service.port());
    ASSERT_TRUE(idle.connected());
    EXPECT_TRUE(idle.closed_by_server(30));
}

TEST_F(ServiceLifeTest, EachRequestIsLoggedWithItsTokenCut) {
    std::mutex mutex;
    std::condition_variable logged;
    std::vector<AccessRecord> records;
    // The log callback may run on another thread, so it appends under a mutex and signals the
    // waiting test.
    test::ServingService serving({.port = 0, .access_log = [&](const AccessRecord& record) {
                                      std::lock_guard lock(mutex);
                                      records.push_back(record);
                                      logged.notify_all();
                                  }});
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(serving.get("/request/" + TOKEN + "?from=label")->status, 200);
    ASSERT_EQ(serving.request("POST", "/healthz")->status, 405);
    std::unique_lock lock(mutex);
    // Waits up to 30 s for both records. The mutex stays locked while the records are read below.
    ASSERT_TRUE(logged.wait_for(lock, std::chrono::seconds(30), [&] { return records.size() == 2; }));
    EXPECT_EQ(records[0].client, "127.0.0.1");
    EXPECT_EQ(records[0].method, "GET");
    // The record's path has its query string removed, but the full token is kept.
    EXPECT_EQ(records[0].path, "/request/" + TOKEN);
    EXPECT_EQ(records[0].status, 200);
    EXPECT_GT(records[0].microseconds, 0);
    EXPECT_GE(records[0].arrived, before - std::chrono::seconds(1));
    EXPECT_EQ(records[1].method, "POST");
    EXPECT_EQ(records[1].status, 405);
    const std::string line = access_log_line(records[0]);
    // The formatted line cuts the token to its first eight characters, so the full token never
    // reaches the log.
    EXPECT_NE(line.find(" 127.0.0.1 GET /request/0b7f5a52 200 "), std::string::npos) << line;
    EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
}

// A page a phone or a cache in between holds is confirmed by its ETag; only a page a
// cache may keep carries one.
TEST_F(ServiceTest, AMatchingIfNoneMatchGets304WithoutAskingTheDatabase) {
    test::ServingService own({.port = 0, .cache_seconds = 45});
    test::store_record(*database, {.token = TOKEN});
    const auto first = own.get("/request/" + TOKEN);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    test::expect_safe_headers(*first, 45);
    const std::string etag = first->header("ETag");

    // An empty host gives no answer at all. Otherwise the lambda sends a GET for the record page
    // with the given If-None-Match header.
    const auto conditional = [&](const std::string& if_none_match) {
        return own.service.options().host.empty()
                   ? std::nullopt
                   : test::http_request(own.service.options().host, own.service.port(), "GET", "/request/" + TOKEN, {},
                                        {{"If-None-Match", if_none_match}});
    };
    {
        // Any statement on the table would wait here until the bound, and answer 503.
        test::RequestsLock lock(*database);
        // The exact tag, a list that contains it, its weak W/ form and * all match. Each is
        // answered 304 within 500 ms even though the requests table is locked, which shows no
        // database statement was run.
        for (const std::string& header : {etag, "\"other\", " + etag, "W/" + etag, std::string("*")}) {
            SCOPED_TRACE(header);
            const auto started = std::chrono::steady_clock::now();
            const auto answer = conditional(header);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 304);
            EXPECT_EQ(answer->body, "");
            EXPECT_EQ(answer->header("ETag"), etag);
            EXPECT_EQ(answer->header("Cache-Control"), "max-age=45");
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        }
    }
    // Another tag, or none, gets the page again.
    for (const std::string& header : {std::string("\"0000000000000000\"")}) {
        // A tag other than the page's gets the full page again, with the same body and tag as the
        // first answer.
        const auto answer = conditional(header);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, first->body);
        EXPECT_EQ(answer->header("ETag"), etag);
    }
    // Another service (another machine behind the same balancer) knows the tag by the page.
    test::ServingService other({.port = 0, .cache_seconds = 45});
    // A second service that never answered this page confirms the tag with 304, because the tag
    // depends only on the page.
    const auto elsewhere = test::http_request(other.service.options().host, other.service.port(), "GET",
                                              "/request/" + TOKEN, {}, {{"If-None-Match", etag}});
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 304);
    EXPECT_EQ(elsewhere->header("ETag"), etag);
}

// What may be kept, by answer; with cache_seconds = 0 nothing is, and a tag is no use.
TEST_F(ServiceTest, OnlyARecordsPageAndTheWithdrawnPageMayBeKept) {
    // The same checks run twice: once with 60 s of caching and once with none.
    for (const unsigned cache_seconds : {60u, 0u}) {
        SCOPED_TRACE(cache_seconds);
        database->reset();
        test::ServingService own({.port = 0, .cache_seconds = cache_seconds});
        test::store_record(*database, {.token = TOKEN});
        test::withdraw_record(*database, {.token = "withdrawn-token"}, "2024-03-10 08:30:00");
        for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{
                 {"/request/" + TOKEN, 200}, {"/request/withdrawn-token", 410}, {"/request/unknown", 404},
                 {"/healthz", 200}, {"/nowhere", 404}}) {
            SCOPED_TRACE(path);
            const auto answer = own.get(path);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, status);
            test::expect_safe_headers(*answer, cache_seconds);
            const auto again = test::http_request(own.service.options().host, own.service.port(), "GET", path, {},
                                                  {{"If-None-Match", "*"}});
            ASSERT_TRUE(again);
            // Only the record page and the withdrawn page may be kept, and only when cache_seconds
            // is non-zero. Only then does * get 304; otherwise the status stays as it was, so with
            // 60 the health answer is still 200.
            const bool kept = cache_seconds != 0 && (status == 410 || path == "/request/" + TOKEN);
            EXPECT_EQ(again->status, kept ? 304 : status);
        }
    }
}

// The tag is the hash of the page as sent, never of its address: the same page at its
// two addresses has one tag, and the page of a record withdrawn since has another.
TEST_F(ServiceTest, TheTagFollowsThePageNotTheAddress) {
    test::ServingService own({.port = 0, .cache_seconds = 45});
    test::store_record(*database, {.token = TOKEN});
    test::store_details(*database, {.token = TOKEN});
    test::store_record(*database, {.token = "second-token", .batch = "L-2025"});
    // This Digital Link names the GTIN, batch and serial that the default record and details
    // carry, so it answers the same record as the token.
    const std::string link = "/01/09501101530003/10/L-2024/21/K7pQ2xZ9aB4cD6eF8g";
    const auto by_token = own.get("/request/" + TOKEN);
    const auto by_link = own.get(link);
    const auto second = own.get("/request/second-token");
    ASSERT_TRUE(by_token && by_link && second);
    for (const auto* answer : {&*by_token, &*by_link, &*second}) {
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->header("ETag"), etag_of(answer->body));
    }
    // Both addresses give the same body and so the same tag, while another record's page has a
    // different tag.
    EXPECT_EQ(by_token->body, by_link->body);
    EXPECT_EQ(by_token->header("ETag"), by_link->header("ETag"));
    EXPECT_NE(by_token->header("ETag"), second->header("ETag"));

    database->execute(db::schema::CREATE_AUDIT_LOG);
    database->execute("DELETE FROM requests WHERE qr_token = 'second-token'");
    // The second record is removed the way the station removes it: the row is deleted and a delete
    // entry is logged.
    database->execute("INSERT INTO audit_log (time, program, actor, action, qr_token, batch) "
                      "VALUES ('2024-03-10 08:30:00', 'station', 'op1', 'delete', 'second-token', 'L-2025')");
    // A service that has not answered the page before reads it at once.
    test::ServingService fresh({.port = 0, .cache_seconds = 45});
    const auto withdrawn = fresh.get("/request/second-token");
    ASSERT_TRUE(withdrawn);
    // A fresh service has no memory of the page, so it answers 410 at once. The tag is computed
    // from the withdrawn body and differs from the 200 page's tag.
    EXPECT_EQ(withdrawn->status, 410);
    EXPECT_EQ(withdrawn->header("ETag"), etag_of(withdrawn->body));
    EXPECT_NE(withdrawn->header("ETag"), second->header("ETag"));
}

// A record answered 200 with a tag and then withdrawn at the station: a client that
// asks with that tag gets the withdrawn page (410), never 304, from the moment the
// service's short memory of the page ends, which is well within cache_seconds; with the
// withdrawn page's own tag it gets 304, since that page stays as it is.
TEST_F(ServiceTest, AWithdrawnRecordsOldTagGets410WithinCacheSeconds) {
    // A cache time of 3 s bounds how long the old page may still be confirmed after the
    // withdrawal.
    constexpr unsigned cache_seconds = 3;
    test::ServingService own({.port = 0, .cache_seconds = cache_seconds});
    test::store_record(*database, {.token = TOKEN});
    test::store_details(*database, {.token = TOKEN});
    database->execute(db::schema::CREATE_AUDIT_LOG);
    const std::vector<std::string> paths{"/request/" + TOKEN, "/01/09501101530003/10/L-2024/21/K7pQ2xZ9aB4cD6eF8g"};
    const auto conditional = [&](const std::string& path, const std::string& etag) {
        return test::http_request(own.service.options().host, own.service.port(), "GET", path, {},
                                  {{"If-None-Match", etag}});
    };
    std::vector<std::string> found_tags;
    // For each address, the page is fetched and its tag is confirmed once with 304.
    for (const std::string& path : paths) {
        const auto found = own.get(path);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->status, 200);
        found_tags.push_back(found->header("ETag"));
        const auto unchanged = conditional(path, found_tags.back());
        ASSERT_TRUE(unchanged);
        EXPECT_EQ(unchanged->status, 304) << path;
    }

    // The withdrawal is done by hand: the record is deleted and its deletion logged, while the
    // details row stays.
    database->execute("DELETE FROM requests WHERE qr_token = ?", {TOKEN});
    database->execute("INSERT INTO audit_log (time, program, actor, action, qr_token, batch) "
                      "VALUES ('2024-03-10 08:30:00', 'station', 'op1', 'delete', ?, 'L-2024')",
                      {TOKEN});
    const auto withdrawn_at = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        std::optional<test::HttpAnswer> answer;
        std::vector<int> statuses;
        // Asks with the old tag until the answer is no longer 304 or 3 s have passed. The first
        // answer that is not 304 must be the 410 withdrawn page.
        do {
            answer = conditional(paths[i], found_tags[i]);
            ASSERT_TRUE(answer);
            statuses.push_back(answer->status);
        } while (answer->status == 304 &&
                 std::chrono::steady_clock::now() - withdrawn_at < std::chrono::seconds(cache_seconds));
        EXPECT_EQ(answer->status, 410) << "answers after the withdrawal: " << ::testing::PrintToString(statuses);
        EXPECT_NE(answer->body.find(WITHDRAWN_NOTICE), std::string::npos) << answer->body;
        EXPECT_EQ(answer->header("Cache-Control"), "max-age=3");
        const std::string withdrawn_tag = answer->header("ETag");
        // The withdrawn page has a tag of its own, different from the found page's tag.
        EXPECT_NE(withdrawn_tag, found_tags[i]);
        // The old tag stays refused; the withdrawn page's own is confirmed.
        const auto again = conditional(paths[i], found_tags[i]);
        // The old tag keeps getting the withdrawn page, while the withdrawn page's own tag gets
        // 304.
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 410);
        const auto same = conditional(paths[i], withdrawn_tag);
        ASSERT_TRUE(same);
        EXPECT_EQ(same->status, 304);
        EXPECT_EQ(same->header("ETag"), withdrawn_tag);
    }
}

// A label of a GS1 batch carries /01/<gtin>/10/<batch>/21/<serial>?3103=...: the record
// is found by its serial, and only at the address that names its GTIN and batch.
TEST_F(ServiceTest, AGs1DigitalLinkAddressAnswersTheRecordsPage) {
    test::store_record(*database, {.token = TOKEN, .batch = "L7/2024", .weight = "1.03", .date = db::Date{2024, 3, 9}});
    test::store_details(*database, {.token = TOKEN});
    const std::string serial = "K7pQ2xZ9aB4cD6eF8g";
    // The query holds the weight in thousandths of a kilogram, so 1.03 becomes 001030. It also
    // holds the packing and best-before days as GS1 YYMMDD values.
    const std::string query = "?3103=001030&13=240309&15=240408";
    // The record is found only when both the GTIN and the batch in the path match. The serial must
    // match in case, and the query may be left out.
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {"/01/09501101530003/10/L7%2F2024/21/" + serial + query, 200},
        {"/01/09501101530003/10/L7%2F2024/21/" + serial, 200},
        {"/01/09501101530010/10/L7%2F2024/21/" + serial + query, 404},  // another GTIN
        {"/01/09501101530003/10/L-2024/21/" + serial + query, 404},        // another batch
        {"/01/09501101530003/10/L7%2F2024/21/K7PQ2XZ9AB4CD6EF8G", 404},  // the serial in another case
        {"/01/09501101530003/10/L7%2F2024/21/unknown", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = get(c.path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        test::expect_safe_headers(*answer);
        if (c.status == 404) {
            EXPECT_NE(answer->body.find(MISSING_NOTICE), std::string::npos) << answer->body;
            continue;
        }
        // The record's weight 1.03 is shown as the net weight 1,030 kg. The packing day comes from
        // the record's date, and the best-before day from the details.
        for (const std::string& shown :
             {field("Lote:", "L7/2024"), field("Produto:", "Açúcar mascavo"), field("GTIN:", "09501101530003"),
              field("Peso Líq.:", "1,030 kg"), field("Embalado em:", "09/03/2024"),
              field("Consumir de preferência antes de:", "08/04/2024")})
            EXPECT_NE(answer->body.find(shown), std::string::npos) << shown << " in\n" << answer->body;
    }
    // The address every label carried before keeps working, and shows the same.
    const auto by_token = get("/request/" + TOKEN);
    ASSERT_TRUE(by_token);
    EXPECT_EQ(by_token->status, 200);
    // The address by token shows the same GS1 fields as the Digital Link.
    EXPECT_NE(by_token->body.find(field("Peso Líq.:", "1,030 kg")), std::string::npos) << by_token->body;

    // Deleted at the station: the record goes, what the weighing kept stays.
    database->execute(db::schema::CREATE_AUDIT_LOG);
    // Only the record is deleted, and the details stay. So the address with the right GTIN answers
    // 410, and an address with another GTIN still answers 404.
    database->execute("DELETE FROM requests WHERE qr_token = ?", {TOKEN});
    database->execute("INSERT INTO audit_log (time, program, actor, action, qr_token, batch, weight, Amount) "
                      "VALUES ('2024-03-10 08:30:00', 'station', 'op1', 'delete', ?, 'L7/2024', '1.03', 3)",
                      {TOKEN});
    for (const auto& [gtin, status] : {std::pair{"09501101530003", 410}, std::pair{"09501101530010", 404}}) {
        const auto withdrawn = get(std::string("/01/") + gtin + "/10/L7%2F2024/21/" + serial + query);
        ASSERT_TRUE(withdrawn);
        EXPECT_EQ(withdrawn->status, status) << gtin;
        if (status == 410) {
            EXPECT_NE(withdrawn->body.find(WITHDRAWN_NOTICE), std::string::npos) << withdrawn->body;
        }
    }
}

// A record of a batch without a GTIN shows the six fields only, and a weight the
// page cannot read as a number is shown as stored.
TEST(Gs1Fields, TheNetWeightHasThreeDecimalsAndItsUnit) {
    // A comma or a point is read as the decimal mark, and the weight is shown with three decimals.
    // So 0.0005 comes out as 0,001, while text that is no number, such as abc, is shown as stored.
    const struct {
        const char* weight;
        const char* shown;
    } cases[] = {{"1.03", "1,030 kg"}, {"12,5", "12,500 kg"}, {"0.0005", "0,001 kg"}, {"2", "2,000 kg"},
                 {"abc", "abc"}};
    auto columns = std::make_shared<std::vector<std::string>>(std::vector<std::string>{
        "id", "Users", "batch", "weight", "Amount", "date", "gtin", "product_name", "best_before"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        // This row has a GTIN but a null product name and a null best-before day. Only the GTIN
        // and the net weight appear, with no product line and no best-before line.
        const db::Row row({db::Value(1LL), db::Value(std::string("op1")), db::Value(std::string("B1")),
                           db::Value(std::string(c.weight)), db::Value(1LL), db::Value(db::Date{2024, 3, 9}),
                           db::Value(std::string("09501101530003")), db::Value(), db::Value()},
                          columns);
        const std::string page = render_found_page(row);
        EXPECT_NE(page.find(field("Peso Líq.:", c.shown)), std::string::npos) << page;
        EXPECT_EQ(page.find("Produto:"), std::string::npos);
        EXPECT_EQ(page.find("Consumir"), std::string::npos);
    }
    const db::Row plain({db::Value(1LL), db::Value(std::string("op1")), db::Value(std::string("B1")),
                         db::Value(std::string("1.03")), db::Value(1LL), db::Value(db::Date{2024, 3, 9}), db::Value(),
                         db::Value(), db::Value()},
                        columns);
    // A row with no GTIN shows no GTIN line at all.
    EXPECT_EQ(render_found_page(plain).find("GTIN:"), std::string::npos);
}

TEST(AccessLogLine, ShowsTimeClientMethodCutPathStatusAndMicroseconds) {
    // The time is shown in UTC as an ISO timestamp. The 42 µs appear as .000042.
    const auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(1775000000)) +
                        std::chrono::microseconds(42);
    // The token is cut to eight characters even when more segments follow it. Spaces and line
    // breaks in a path are percent-encoded, so a path cannot fake another field or line. Status 0
    // is written as a dash.
    const struct {
        AccessRecord record;
        std::string line;
    } cases[] = {
        {{moment, "192.0.2.7", "GET", "/request/" + TOKEN, 200, 812},
         "2026-03-31T23:33:20.000042Z 192.0.2.7 GET /request/0b7f5a52 200 812"},
        {{moment, "::1", "HEAD", "/request/abc", 404, 5}, "2026-03-31T23:33:20.000042Z ::1 HEAD /request/abc 404 5"},
        {{moment, "192.0.2.7", "GET", "/request/" + TOKEN + "/more", 404, 9},
         "2026-03-31T23:33:20.000042Z 192.0.2.7 GET /request/0b7f5a52 404 9"},
        {{moment, "192.0.2.7", "GET", "/healthz", 503, 1000},
         "2026-03-31T23:33:20.000042Z 192.0.2.7 GET /healthz 503 1000"},
        {{moment, "192.0.2.7", "GET", "/a b\nfake 200", 404, 3},
         "2026-03-31T23:33:20.000042Z 192.0.2.7 GET /a%20b%0Afake%20200 404 3"},
        {{moment, "192.0.2.7", "GET", "/request/\x01\x02", 0, 7},
         "2026-03-31T23:33:20.000042Z 192.0.2.7 GET /request/%01%02 - 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(access_log_line(c.record), c.line);
}

}  // namespace
}  // namespace tarnvik::verify
