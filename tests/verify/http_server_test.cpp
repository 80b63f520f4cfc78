// The server under the service's handlers, with handlers of the test's own: what a
// handler sees of a request and what of its answer reaches the client.
#include "verify/http_server.h"
#include "verify/verification_service.h"
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace tarnvik::verify {
namespace {

// Answers at /probe/... with what it saw, after a statement on the pool's connection.
class ProbeHandler : public Handler {
public:
    // Any other path gets 404 from the server, as the tests expect.
    bool serves(std::string_view path) const override { return path.starts_with("/probe/"); }
    std::string_view allowed_methods() const override { return "GET, HEAD, POST"; }
    // The tests expect a 16-byte body to be taken and a 17-byte one to get 413.
    std::size_t max_body_bytes() const override { return 16; }

    // Runs on the server's thread while the test reads seen afterwards, so the copy is made under
    // the mutex.
    HttpResponse answer(const HttpRequest& request, db::Connection& connection) override {
        {
            std::lock_guard lock(mutex);
            seen = request;
        }
        HttpResponse response;
        response.content_type = "application/json";
        response.headers = {{"GS1-EPCIS-Version", "2.0.0"}, {"Link", "</probe/next>; rel=\"next\""}};
        // The body comes from a bound parameter echoed by the database, so a 200 with this text
        // shows that the pooled connection worked.
        response.body = connection.execute("SELECT ?", {std::string("from the database")}).rows.at(0)[0].text();
        if (request.path == "/probe/long") {
            // Three parts of 100,000 bytes each after the body.
            auto parts = std::make_shared<int>(0);
            response.next_part = [parts]() -> std::optional<std::string> {
                if (*parts == 3) return std::nullopt;
                return std::string(100000, static_cast<char>('a' + (*parts)++));
            };
        }
        if (request.path == "/probe/kept") {
            response.may_be_kept = true;
            // A tag query gives a quoted tag, for example tag=v7 gives "v7" in quotes; without it
            // the server falls back to a tag of the body.
            if (request.query_value("tag")) response.etag = "\"" + std::string(*request.query_value("tag")) + "\"";
        }
        return response;
    }

    std::mutex mutex;
    HttpRequest seen;
};

class HttpServerTest : public ::testing::Test {
protected:
    // One database serves the whole suite, made before its first test and deleted after its last.
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }

    // A server with the probe on a thread of its own.
    struct Serving {
        // Port 0 leaves the choice of port to the system, and server.port() reports the port that
        // was bound.
        explicit Serving(unsigned cache_seconds)
            : probe(std::make_shared<ProbeHandler>()),
              server({.host = "127.0.0.1", .port = 0, .cache_seconds = cache_seconds,
                      .opener = [] { return open_bounded_connection(); }},
                     {probe}) {
            // Opened before the thread starts, so the port is known and requests can connect as
            // soon as the constructor returns.
            server.open();
            thread = std::thread([this] { server.serve(); });
        }
        // The server is stopped before join so that serve can return; a std::thread destroyed
        // while still joinable calls std::terminate.
        ~Serving() {
            server.stop();
            thread.join();
        }
        std::optional<test::HttpAnswer> request(const std::string& method, const std::string& target,
                                                const std::string& body = {}, const Fields& headers = {}) {
            return test::http_request("127.0.0.1", server.port(), method, target, body, headers);
        }
        // Declared before server, so it is built first and can be handed to the server's
        // constructor.
        std::shared_ptr<ProbeHandler> probe;
        HttpServer server;
        std::thread thread;
    };

    static inline test::TestDatabase* database = nullptr;
};

TEST_F(HttpServerTest, AHandlerSeesTheMethodPathQueryHeadersAndBody) {
    Serving serving(60);
    // The client sends the target exactly as written: an encoded slash, UTF-8 é, a plus sign, a
    // bare flag and a repeated x.
    const auto answer = serving.request("POST", "/probe/a%2Fb?x=1&y=%C3%A9+z&flag&x=2", "{\"q\":1}",
                                        {{"Authorization", "Bearer abc"}, {"if-none-match", "\"t\""}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    std::lock_guard lock(serving.probe->mutex);
    const HttpRequest& seen = serving.probe->seen;
    EXPECT_EQ(seen.method, "POST");
    // The path keeps %2F undecoded, while query values are decoded, with '+' becoming a space.
    EXPECT_EQ(seen.path, "/probe/a%2Fb");
    EXPECT_EQ(seen.query, (Fields{{"x", "1"}, {"y", "é z"}, {"flag", ""}, {"x", "2"}}));
    // With x repeated, query_value gives the first value.
    EXPECT_EQ(seen.query_value("x"), "1");
    EXPECT_EQ(seen.query_value("missing"), std::nullopt);
    EXPECT_EQ(seen.header("AUTHORIZATION"), "Bearer abc");
    EXPECT_EQ(seen.header("If-None-Match"), "\"t\"");
    EXPECT_EQ(seen.body, "{\"q\":1}");
}

TEST_F(HttpServerTest, AHandlersAnswerReachesTheClientWithTheServersHeaders) {
    Serving serving(60);
    const struct {
        const char* name;
        std::string method;
        std::string target;
        std::string body;
        int status;
        std::string expected_body;
        std::string allow;
    } cases[] = {
        {"a whole body", "GET", "/probe/one", "", 200, "from the database", ""},
        {"a long body in parts", "GET", "/probe/long", "", 200,
         "from the database" + std::string(100000, 'a') + std::string(100000, 'b') + std::string(100000, 'c'), ""},
        {"a body up to the limit", "POST", "/probe/one", std::string(16, 'x'), 200, "from the database", ""},
        {"a body past the limit", "POST", "/probe/one", std::string(17, 'x'), 413, "", ""},
        {"a method the handler does not take", "PUT", "/probe/one", "", 405, "", "GET, HEAD, POST"},
        {"a path no handler serves", "GET", "/elsewhere", "", 404, "", ""},
        {"a method at a path no handler serves", "POST", "/elsewhere", "", 404, "", ""},
    };
    // One server answers every case in turn, so an error answer must not spoil the next request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = serving.request(c.method, c.target, c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // These security headers are expected on every answer, error pages included.
        EXPECT_EQ(answer->header("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
        EXPECT_EQ(answer->header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer->header("Cache-Control"), "no-store");
        EXPECT_FALSE(answer->has_header("ETag"));
        // header gives "" when absent, so an empty allow means no Allow header; only the 405 case
        // carries one.
        EXPECT_EQ(answer->header("Allow"), c.allow);
        if (c.status == 200) {
            EXPECT_EQ(answer->body, c.expected_body);
            EXPECT_EQ(answer->header("Content-Type"), "application/json");
            EXPECT_EQ(answer->header("GS1-EPCIS-Version"), "2.0.0");
            EXPECT_EQ(answer->header("Link"), "</probe/next>; rel=\"next\"");
        } else {
            // Error pages are HTML and carry none of the handler's own headers.
            EXPECT_EQ(answer->header("Content-Type"), "text/html; charset=utf-8");
            EXPECT_FALSE(answer->has_header("GS1-EPCIS-Version"));
        }
    }
}

// A kept answer carries the handler's tag, else its body's, and a request that names
// it gets 304; with cache_seconds 0 nothing is kept.
TEST_F(HttpServerTest, AKeptAnswerIsConfirmedByItsTag) {
    for (const unsigned cache_seconds : {30u, 0u}) {
        SCOPED_TRACE(cache_seconds);
        Serving serving(cache_seconds);
        const struct {
            std::string target;
            std::string etag;
        } cases[] = {
            {"/probe/kept", etag_of("from the database")},
            {"/probe/kept?tag=v7", "\"v7\""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.target);
            const auto first = serving.request("GET", c.target);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->status, 200);
            const auto again = serving.request("GET", c.target, {}, {{"If-None-Match", c.etag}});
            ASSERT_TRUE(again);
            if (cache_seconds == 0) {
                EXPECT_EQ(first->header("Cache-Control"), "no-store");
                EXPECT_FALSE(first->has_header("ETag"));
                // With cache_seconds 0 a matching If-None-Match is ignored and the full answer
                // comes back.
                EXPECT_EQ(again->status, 200);
                continue;
            }
            EXPECT_EQ(first->header("ETag"), c.etag);
            EXPECT_EQ(first->header("Cache-Control"), "max-age=30");
            EXPECT_EQ(again->status, 304);
            EXPECT_EQ(again->body, "");
            EXPECT_EQ(again->header("ETag"), c.etag);
            // A tag that does not match gets the full answer again.
            const auto other = serving.request("GET", c.target, {}, {{"If-None-Match", "\"other\""}});
            ASSERT_TRUE(other);
            EXPECT_EQ(other->status, 200);
        }
    }
}

}  // namespace
}  // namespace tarnvik::verify
