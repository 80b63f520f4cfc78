#include "admin/verify/verification_service.h"
#include "tests/support/recorders.h"
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <vector>

namespace tarnvik::verify {
namespace {

using test::StoredRecord;

const std::string TOKEN = "0b7f5a52-3c1e-4d7a-9f7e-2a1c5e8d9b10";
const char* MISSING_NOTICE = "<p class=\"missing\">Registro não encontrado ou QR inválido.</p>";

std::string field(const std::string& label, const std::string& value) {
    return "<div class=\"field\"><strong>" + label + "</strong> " + value + "</div>";
}

class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        database = new test::TestDatabase;
        serving = new test::ServingService;
    }
    static void TearDownTestSuite() {
        delete serving;
        delete database;
    }
    void SetUp() override {
        database->reset();
        database->execute(db::schema::CREATE_REQUESTS);
    }
    static httplib::Result get(const std::string& path) {
        auto client = serving->client();
        client.set_url_encode(false);
        return client.Get(path);
    }

    static inline test::TestDatabase* database = nullptr;
    static inline test::ServingService* serving = nullptr;
};

TEST_F(ServiceTest, AStoredRecordIsShownWithItsSixFields) {
    const long long id = test::store_record(*database, {.token = TOKEN});
    const auto answer = get("/request/" + TOKEN);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string& page = answer->body;
    const std::vector<std::string> fields{
        field("ID:", std::to_string(id)), field("Usuário:", "op1"), field("Lote:", "L-2024"),
        field("Peso:", "12,5"),          field("Quantidade:", "3"), field("Data:", "2024-03-09"),
    };
    std::size_t previous = 0;
    for (const auto& expected : fields) {
        const auto at = page.find(expected);
        ASSERT_NE(at, std::string::npos) << expected << " in\n" << page;
        EXPECT_GT(at, previous) << expected << " out of order";
        previous = at;
    }
    EXPECT_EQ(page.find("missing\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Verificação de Pesagem</title>"), std::string::npos);
}

TEST_F(ServiceTest, NullUserAndDateShowNone) {
    test::store_record(*database, {.token = TOKEN, .user = db::Null{}, .date = db::Null{}});
    const auto answer = get("/request/" + TOKEN);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find(field("Usuário:", "None")), std::string::npos) << answer->body;
    EXPECT_NE(answer->body.find(field("Data:", "None")), std::string::npos) << answer->body;
}

TEST_F(ServiceTest, UnknownAndDeletedTokensGetTheNotFoundPage) {
    const long long id = test::store_record(*database, {.token = TOKEN});
    database->execute("DELETE FROM requests WHERE id = ?", {id});
    for (const std::string& token : {TOKEN, std::string("never-issued"), std::string("%FF%FE")}) {
        SCOPED_TRACE(token);
        const auto answer = get("/request/" + token);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(answer->body.find(MISSING_NOTICE), std::string::npos) << answer->body;
        EXPECT_EQ(answer->body.find("class=\"field\""), std::string::npos);
    }
}

TEST_F(ServiceTest, ARecordWrittenAfterStartIsSeenByTheNextRequest) {
    ASSERT_EQ(get("/request/" + TOKEN)->status, 404);
    test::store_record(*database, {.token = TOKEN});
    EXPECT_EQ(get("/request/" + TOKEN)->status, 200);
}

TEST_F(ServiceTest, StoredMarkupIsEscapedInThePageSource) {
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
    for (const char c : TOKEN) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
        encoded += escape;
    }
    const auto answer = get("/request/" + encoded + "?source=label");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST_F(ServiceTest, PathsOutsideTheRouteGetTheServersOwnNotFound) {
    test::store_record(*database, {.token = TOKEN});
    const std::vector<std::string> paths{"/", "/request", "/request/", "/request/" + TOKEN + "/",
                                         "/request/" + TOKEN + "/x", "/request/" + TOKEN + "%2F",
                                         "/request/ab%2Fcd", "/requests/" + TOKEN, "/REQUEST/" + TOKEN,
                                         "/favicon.ico"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const auto answer = get(path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_NE(answer->body.find("<h1>404 Not Found</h1>"), std::string::npos) << answer->body;
        EXPECT_EQ(answer->body.find("Verificação"), std::string::npos);
    }
}

TEST_F(ServiceTest, WritingMethodsOnTheRouteAreRefused) {
    test::store_record(*database, {.token = TOKEN});
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        httplib::Request request;
        request.method = method;
        request.path = "/request/" + TOKEN;
        request.body = "id=1";
        request.set_header("Content-Type", "application/x-www-form-urlencoded");
        const auto answer = serving->client().send(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 405);
        EXPECT_EQ(answer->get_header_value("Allow"), "GET, HEAD");
        EXPECT_NE(answer->body.find("<h1>405 Method Not Allowed</h1>"), std::string::npos) << answer->body;
    }
    EXPECT_EQ(database->count("requests"), 1);
    // Outside the route a writing method finds nothing either.
    const auto elsewhere = serving->client().Post("/", "x", "text/plain");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 404);
}

TEST_F(ServiceTest, HeadIsAnsweredLikeGetWithoutABody) {
    test::store_record(*database, {.token = TOKEN});
    for (const auto& [token, status] : std::vector<std::pair<std::string, int>>{{TOKEN, 200}, {"nothing", 404}}) {
        SCOPED_TRACE(token);
        const auto answer = serving->client().Head("/request/" + token);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_TRUE(answer->body.empty());
    }
}

TEST_F(ServiceTest, AFailingStatementAnswers500AndTheServiceGoesOn) {
    test::store_record(*database, {.token = TOKEN});
    database->execute("DROP TABLE requests");
    {
        test::CapturedStream errors(std::cerr);
        const auto answer = get("/request/" + TOKEN);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 500);
        EXPECT_NE(answer->body.find("<h1>500 Internal Server Error</h1>"), std::string::npos);
        EXPECT_NE(errors.text().find("1146 (42S02): Table '" + database->schema() + ".requests' doesn't exist"),
                  std::string::npos)
            << errors.text();
    }
    test::store_record(*database, {.token = TOKEN});
    EXPECT_EQ(get("/request/" + TOKEN)->status, 200);
}

TEST_F(ServiceTest, RequestsAtTheSameMomentEachGetTheirOwnPage) {
    constexpr int requests = 16;
    for (int i = 0; i < requests; ++i)
        test::store_record(*database, {.token = "token-" + std::to_string(i), .batch = "B" + std::to_string(i)});
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<std::string>> pages;
    for (int i = 0; i < requests; ++i)
        pages.push_back(std::async(std::launch::async, [i, start] {
            start.wait();
            const auto answer = get("/request/token-" + std::to_string(i));
            return answer && answer->status == 200 ? answer->body : std::string("failed");
        }));
    go.set_value();
    for (int i = 0; i < requests; ++i) {
        const std::string page = pages[i].get();
        EXPECT_NE(page.find(field("Lote:", "B" + std::to_string(i))), std::string::npos) << i << ": " << page;
    }
}

// Serving, stopping and the listener, on services of the tests' own.
class ServiceLifeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    static inline test::TestDatabase* database = nullptr;
};

TEST_F(ServiceLifeTest, StartStopStartAnswersAgainOnTheSamePort) {
    test::store_record(*database, {.token = TOKEN});
    VerificationService service(0);
    service.open();
    const int port = service.port();
    httplib::Client client(LISTEN_HOST, port);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        service.open();
        std::thread serving([&] { service.serve(); });
        // A browser-like connection kept alive must not hold the stop back.
        client.set_keep_alive(true);
        const auto answer = client.Get("/request/" + TOKEN);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        service.stop();
        serving.join();
        client.stop();
        const auto after_stop = client.Get("/request/" + TOKEN);
        EXPECT_FALSE(after_stop) << "nothing listens after stop";
        EXPECT_EQ(after_stop.error(), httplib::Error::Connection);
    }
    // serve() alone opens the listener too.
    std::thread serving([&] { service.serve(); });
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (status == 0 && std::chrono::steady_clock::now() < deadline) {
        if (const auto answer = client.Get("/request/" + TOKEN)) status = answer->status;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, 200);
    service.stop();
    serving.join();
}

TEST_F(ServiceLifeTest, TheProgramsServiceListensOnLoopbackPort5000) {
    const VerificationService service;
    EXPECT_EQ(service.port(), 5000);
    EXPECT_EQ(service.address(), "http://127.0.0.1:5000");
}

TEST_F(ServiceLifeTest, AStopBeforeServingStartsIsNotLost) {
    VerificationService service(0);
    service.open();
    service.stop();
    service.serve();  // returns at once
    SUCCEED();
}

TEST_F(ServiceLifeTest, ATakenPortIsKnownWhenTheListenerOpens) {
    // Another program's listener on the port.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(other, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
    const int taken = ntohs(address.sin_port);

    VerificationService service(taken);
    try {
        service.open();
        ADD_FAILURE() << "the port is taken";
    } catch (const ListenError& error) {
        EXPECT_EQ(std::string(error.what()), "port " + std::to_string(taken) + " on 127.0.0.1 is already in use");
    }
    ::close(other);

    // The service of another control window on the same port.
    test::ServingService first;
    VerificationService second(first.service.port());
    EXPECT_THROW(second.open(), ListenError);
    EXPECT_THROW(second.serve(), ListenError);
    EXPECT_TRUE(first.client().Get("/request/" + TOKEN)) << "the first service still answers";
}

}  // namespace
}  // namespace tarnvik::verify
