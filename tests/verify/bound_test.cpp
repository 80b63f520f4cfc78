// Every request is answered within 2 s, whatever the database does meanwhile.
#include "tests/support/recorders.h"
#include "tests/support/tcp_relay.h"
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <vector>

namespace tarnvik::verify {
namespace {

using namespace std::chrono_literals;

// The service promises 2 s; the test allows for the client's own share.
constexpr auto BOUND = 2500ms;
const std::string TOKEN = "3f1d2c4b-5a69-4788-9a0b-1c2d3e4f5a6b";

struct Timed {
    int status = 0;  // 0: no answer
    std::chrono::steady_clock::duration took{};
};

// `count` requests sent at the same moment, each on a connection of its own.
std::vector<Timed> at_once(const test::ServingService& serving, const std::vector<std::string>& paths, int count) {
    std::vector<std::future<Timed>> pending;
    for (int i = 0; i < count; ++i) {
        const std::string path = paths[static_cast<std::size_t>(i) % paths.size()];
        pending.push_back(std::async(std::launch::async, [&serving, path] {
            const auto started = std::chrono::steady_clock::now();
            const auto answer = serving.get(path);
            return Timed{answer ? answer->status : 0, std::chrono::steady_clock::now() - started};
        }));
    }
    std::vector<Timed> answers;
    for (auto& one : pending) answers.push_back(one.get());
    return answers;
}

void expect_all(const std::vector<Timed>& answers, int status) {
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, status) << "request " << i;
        EXPECT_LT(answers[i].took, BOUND) << "request " << i << " took "
                                         << std::chrono::duration<double>(answers[i].took).count() << " s";
    }
}

// A loopback port whose connections are taken by the kernel and never answered,
// as a server that hangs before its greeting.
class SilentPort {
public:
    SilentPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 64);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(socket_); }
    unsigned port() const { return port_; }

private:
    int socket_;
    unsigned port_ = 0;
};

// Pauses the test instance's server (SIGSTOP) until destroyed: it holds every
// connection open and answers nothing.
class PausedServer {
public:
    PausedServer() {
        std::ifstream file(std::string(std::getenv("TARNVIK_TEST_DB_FOLDER")) + "/mysqld.pid");
        file >> pid_;
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    ~PausedServer() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    bool paused() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

class BoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        database = new test::TestDatabase;
        test::store_record(*database, {.token = TOKEN});
    }
    static void TearDownTestSuite() { delete database; }
    // A service whose connections go to 127.0.0.1:`port`.
    static verify::ServiceOptions through(unsigned port) {
        db::ConnectionSettings settings = database->settings();
        settings.host = "127.0.0.1";
        settings.port = port;
        return {.port = 0, .workers = 4, .opener = [settings] { return open_bounded_connection(settings); }};
    }
    static inline test::TestDatabase* database = nullptr;
};

const std::vector<std::string> PATHS = {"/request/" + TOKEN, "/request/unknown", "/healthz"};

TEST_F(BoundTest, ManyRequestsAtOnceAreEachAnsweredWithinTheBound) {
    // Every client here has the one address 127.0.0.1: its own limit of connections is lifted.
    test::ServingService serving({.port = 0, .workers = 4, .max_connections_per_address = 512});
    // Fewer than the queue alone takes (32), however fast the workers pick them up: every
    // one gets its page.
    expect_all(at_once(serving, {"/request/" + TOKEN}, 30), 200);
    // Far more: the page or, for those beyond the queue, 503 at once; never a wait.
    const auto flood = at_once(serving, {"/request/" + TOKEN}, 300);
    int pages = 0;
    for (const Timed& answer : flood) {
        EXPECT_TRUE(answer.status == 200 || answer.status == 503) << answer.status;
        EXPECT_LT(answer.took, BOUND);
        pages += answer.status == 200;
    }
    EXPECT_GT(pages, 0);
}

TEST_F(BoundTest, ThePausedDatabaseGives503WithinTheBoundToEveryRequest) {
    test::ServingService serving({.port = 0, .workers = 4});
    ASSERT_EQ(serving.get("/request/" + TOKEN)->status, 200) << "pooled connections are open before the pause";
    test::CapturedStream errors(std::cerr);
    {
        PausedServer paused;
        ASSERT_TRUE(paused.paused());
        // More than the workers, so that some wait in the queue and some inside the database.
        expect_all(at_once(serving, PATHS, 30), 503);
        // And again, while the workers of the first round may still be held.
        expect_all(at_once(serving, PATHS, 30), 503);
    }
    EXPECT_NE(errors.text().find("the database did not answer in time"), std::string::npos) << errors.text();
    EXPECT_TRUE(test::eventually([&] { return serving.get("/request/" + TOKEN)->status == 200; }));
}

TEST_F(BoundTest, AStalledNetworkGives503WithinTheBoundAndItsReturnThePage) {
    test::TcpRelay relay("127.0.0.1", database->settings().port);
    relay.start();
    test::ServingService serving(through(relay.port()));
    ASSERT_EQ(serving.get("/request/" + TOKEN)->status, 200);
    test::CapturedStream errors(std::cerr);
    for (const auto mode : {test::TcpRelay::Mode::Stall, test::TcpRelay::Mode::HoldReplies}) {
        relay.set_mode(mode);
        expect_all(at_once(serving, PATHS, 12), 503);
        relay.set_mode(test::TcpRelay::Mode::Pass);
        EXPECT_TRUE(test::eventually([&] { return serving.get("/request/" + TOKEN)->status == 200; }));
    }
}

TEST_F(BoundTest, ADatabasePortThatAcceptsAndNeverAnswersGives503WithinTheBound) {
    SilentPort silent;
    test::ServingService serving(through(silent.port()));
    test::CapturedStream errors(std::cerr);
    expect_all(at_once(serving, PATHS, 12), 503);
    const auto health = serving.get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "unavailable");
}

}  // namespace
}  // namespace tarnvik::verify
