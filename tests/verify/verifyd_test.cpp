/*
 * Runs the tarnvik_verifyd program as a child process and checks it only from outside, through
 * HTTP, its output and its exit status. Verifyd forks and execs the program with its standard
 * output and error on pipes, then reads them line by line against deadlines. served_port scans
 * standard error for the serving notice to learn the port the program picked. The tests check that
 * it serves the stored record and the health check, logs one line per request, and ends with
 * status 0 within a second on SIGTERM or SIGINT, even with a request stuck on a locked table. They
 * also check that bad or taken listening settings end it with status 1 or 2 and a clear message.
 */
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace tarnvik::verify {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The log check below expects only the first eight characters of this token, 9c4e2b7a, and asserts
// that the whole token never appears.
const std::string TOKEN = "9c4e2b7a-1d3f-4a5b-8c6d-7e8f9a0b1c2d";

// tarnvik_verifyd run by the test, its standard output and error read through pipes.
class Verifyd {
public:
    // Both pipes are O_CLOEXEC, so the child keeps only the two write ends that dup2 places on its
    // standard output and error; any other copy closes at exec.
    explicit Verifyd(const std::vector<std::string>& arguments) {
        int output[2], errors[2];
        if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // argv[0] is the program path from TARNVIK_VERIFYD, and execv also runs that path as the
        // file.
        std::vector<std::string> words{TARNVIK_VERIFYD};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers come from `words`, which is not changed again, so they stay valid through
        // fork and exec.
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        // In the child, _exit(127) follows a failed execv so the child never returns into the
        // test's code or runs its destructors.
        if (pid_ == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::dup2(errors[1], STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(output[1]);
        ::close(errors[1]);
        // The parent closed its write ends first, so a read sees end-of-file once the child's
        // copies close.
        output_.fd = output[0];
        errors_.fd = errors[0];
    }
    // Only a child not yet reaped by exit_status is killed, and it is waited for so that no zombie
    // remains.
    ~Verifyd() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_.fd);
        ::close(errors_.fd);
    }

    // The port of the "serving http://...:<port>" notice, or 0 when none came.
    int served_port() {
        static const std::regex notice(R"(serving http://[^ ]*:(\d+))");
        // Other lines on standard error are skipped. The scan returns 0 on end-of-file or after 30
        // s with no complete line.
        for (;;) {
            const auto line = errors_.next_line(30s);
            if (!line) return 0;
            std::smatch match;
            if (std::regex_search(*line, match, notice)) return std::stoi(match[1]);
        }
    }
    std::optional<std::string> output_line() { return output_.next_line(30s); }
    // All of standard error once the program has ended.
    std::string all_errors() {
        // This drains to end-of-file or a 30 s silence. `seen` holds every byte ever read,
        // including lines that served_port already consumed.
        while (errors_.next_line(30s)) {
        }
        return errors_.seen;
    }

    void signal(int number) const { ::kill(pid_, number); }
    // The exit status, or nothing when it is still running after `bound`.
    std::optional<int> exit_status(std::chrono::milliseconds bound = 30s) {
        // This polls with WNOHANG every millisecond. Death by a signal is stored as 128 plus its
        // number, so SIGKILL (9) gives 137. Once stored, later calls return at once and the
        // destructor skips the kill.
        const auto deadline = Clock::now() + bound;
        while (!status_) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            else if (Clock::now() > deadline) return std::nullopt;
            else std::this_thread::sleep_for(1ms);
        }
        return status_;
    }

private:
    // `pending` holds bytes not yet returned as lines; `seen` accumulates all bytes read.
    struct Stream {
        int fd = -1;
        std::string pending;
        std::string seen;
        std::optional<std::string> next_line(std::chrono::milliseconds bound) {
            const auto deadline = Clock::now() + bound;
            for (;;) {
                // A complete line already buffered is returned without reading. A last line with
                // no newline is never returned.
                if (const auto end = pending.find('\n'); end != std::string::npos) {
                    std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    return line;
                }
                // The time left is recomputed on each pass, so several reads together stay within
                // `bound`. Timeout, poll error, end-of-file and read error all give nullopt.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                pollfd waiting{fd, POLLIN, 0};
                if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
                char buffer[4096];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) return std::nullopt;
                pending.append(buffer, static_cast<std::size_t>(n));
                seen.append(buffer, static_cast<std::size_t>(n));
            }
        }
    };

    pid_t pid_ = -1;
    std::optional<int> status_;
    Stream output_;
    Stream errors_;
};

// A listener of another program on a port of the system's choice.
struct TakenPort {
    // Binding port 0 on loopback lets the kernel choose, getsockname reads the choice back, and
    // listen keeps it taken so the program's own bind fails.
    TakenPort() {
        socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket, 1);
        socklen_t length = sizeof address;
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(socket); }
    int socket = -1;
    int port = 0;
};

std::string settings_file(const std::string& name, const std::string& text) {
    // The process id in the name keeps concurrent test runs from sharing a file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("tarnvik-verifyd-" + std::to_string(::getpid()) + "-" + name + ".conf");
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned.
    std::ofstream(file) << text;
    return file.string();
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

class VerifydTest : public ::testing::Test {
protected:
    // One database and record serve every test in the suite. The record's default batch L-2024 is
    // what the page check looks for.
    static void SetUpTestSuite() {
        database = new test::TestDatabase;
        test::store_record(*database, {.token = TOKEN});
    }
    static void TearDownTestSuite() { delete database; }
    static inline test::TestDatabase* database = nullptr;
};

TEST_F(VerifydTest, AnswersLogsEachRequestAndEndsCleanlyOnTheSignal) {
    // Each signal gets a fresh process, so both endings are checked from the same start.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        Verifyd verifyd({"--listen", "127.0.0.1:0"});
        const int port = verifyd.served_port();
        ASSERT_NE(port, 0) << verifyd.all_errors();

        const auto page = test::http_get(DEFAULT_LISTEN_HOST, port, "/request/" + TOKEN);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("<strong>Lote:</strong> L-2024"), std::string::npos);
        test::expect_safe_headers(*page);
        const auto health = test::http_get(DEFAULT_LISTEN_HOST, port, "/healthz");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);

        // The line holds a UTC timestamp with microseconds, the client, the method, the path with
        // the token cut to eight characters, the status and a number.
        const std::regex page_line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z 127\.0\.0\.1 GET /request/9c4e2b7a 200 \d+$)");
        const std::regex health_line(R"(^\S+ 127\.0\.0\.1 GET /healthz 200 \d+$)");
        // The two requests were made one after the other, so their log lines come in that order.
        const auto first = verifyd.output_line();
        const auto second = verifyd.output_line();
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(std::regex_match(*first, page_line)) << *first;
        EXPECT_TRUE(std::regex_match(*second, health_line)) << *second;
        EXPECT_EQ(first->find(TOKEN), std::string::npos) << "the whole token never reaches the log";

        // The time runs from sending the signal to reaping the process, and it must stay under one
        // second.
        const auto before = Clock::now();
        verifyd.signal(signal);
        const auto status = verifyd.exit_status(5s);
        const auto took = Clock::now() - before;
        ASSERT_TRUE(status) << "still running 5 s after the signal";
        std::cout << "[ FIGURE ] exit after " << strsignal(signal) << ": " << milliseconds(took) << " ms\n";
        EXPECT_EQ(*status, 0);
        EXPECT_LT(took, 1s);
        // A new connection failing shows that the listener closed with the process.
        EXPECT_FALSE(test::http_get(DEFAULT_LISTEN_HOST, port, "/healthz")) << "nothing listens afterwards";
    }
}

TEST_F(VerifydTest, EndsWithinASecondWhileARequestIsHeldInALockedTable) {
    Verifyd verifyd({"--listen", "127.0.0.1:0"});
    const int port = verifyd.served_port();
    ASSERT_NE(port, 0) << verifyd.all_errors();
    // The write lock is held on its own connection, so the program's read of requests blocks
    // inside the database until the lock is dropped.
    test::RequestsLock lock(*database);
    test::HttpConnection held(DEFAULT_LISTEN_HOST, port);
    ASSERT_TRUE(held.send("GET", "/request/" + TOKEN));
    // This polls the server's process list until a thread in this schema waits for the table,
    // which proves the request is stuck before the signal is sent.
    ASSERT_TRUE(test::eventually([&] {
        return database
                   ->execute("SELECT COUNT(*) FROM information_schema.processlist WHERE DB = ? AND STATE LIKE "
                             "'Waiting for table%'",
                             {database->schema()})
                   .rows.at(0)[0]
                   .integer() > 0;
    })) << "the request reached the locked table";

    const auto before = Clock::now();
    verifyd.signal(SIGTERM);
    const auto status = verifyd.exit_status(5s);
    const auto took = Clock::now() - before;
    ASSERT_TRUE(status);
    std::cout << "[ FIGURE ] exit after SIGTERM with a request held in a locked table: " << milliseconds(took) << " ms\n";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, 1s);
    // The held connection must get no answer; the request is dropped rather than finished.
    EXPECT_FALSE(held.receive(false, 5)) << "the held request is cut";
}

// Where it listens, from the command line and the settings file, and how it refuses.
TEST_F(VerifydTest, ListensWhereToldAndRefusesClearly) {
    // The listener stays open for the whole test, so both the command line and the settings file
    // meet a taken port.
    const TakenPort taken;
    const std::string taken_address = "127.0.0.1:" + std::to_string(taken.port);
    const std::string taken_message = "port " + std::to_string(taken.port) + " on 127.0.0.1 is already in use";
    const std::string taking_config = settings_file("taken", "[verification]\nlisten = " + taken_address + "\n");
    const std::string bad_config = settings_file("bad", "# site\n[verification]\nlisten = nonsense\n");
    const std::string bad_label = settings_file("bad-label", "[label]\ncopies = 11\n");
    // Status 1 means the address could not be served, 2 means bad settings or arguments, and 0
    // means it serves.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;  // 0: it serves
        std::string says;
    } cases[] = {
        {"a taken address", {"--listen", taken_address}, 1, "tarnvik_verifyd: cannot serve: " + taken_message},
        {"the settings file's address", {"--config", taking_config}, 1, taken_message},
        {"--listen wins over the file", {"--config=" + taking_config, "--listen=127.0.0.1:0"}, 0, "serving http://127.0.0.1:"},
        {"a bad listen value ends it", {"--config", bad_config}, 2,
         "tarnvik_verifyd: " + std::filesystem::path(bad_config).filename().string() +
             " line 3: listen must be host:port, such as 127.0.0.1:5000 or [::1]:5000\n"},
        {"also when --listen is given", {"--config", bad_config, "--listen", "127.0.0.1:0"}, 2, "line 3: listen"},
        {"any bad value ends it", {"--config", bad_label, "--listen", "127.0.0.1:0"}, 2,
         "line 2: copies must be a whole number from 1 to 10"},
        {"a missing settings file", {"--config", "/nonexistent/tarnvik.conf"}, 2, "cannot read the settings file"},
        {"no port", {"--listen", "localhost"}, 2,
         "the listening address must be host:port, such as 127.0.0.1:5000 or [::1]:5000, not localhost"},
        {"an unknown argument", {"--port", "80"}, 2, "usage: tarnvik_verifyd [--listen HOST:PORT] [--config FILE]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Verifyd verifyd(c.arguments);
        // In the serving case the program must answer a real request and then end with status 0 on
        // SIGTERM.
        if (c.status == 0) {
            const int port = verifyd.served_port();
            ASSERT_NE(port, 0);
            const auto answer = test::http_get(DEFAULT_LISTEN_HOST, port, "/request/" + TOKEN);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
            verifyd.signal(SIGTERM);
            EXPECT_EQ(verifyd.exit_status(), 0);
        } else {
            EXPECT_EQ(verifyd.exit_status(), c.status);
        }
        // The expected text may appear anywhere in standard error, so a case may give only part of
        // the message.
        EXPECT_NE(verifyd.all_errors().find(c.says), std::string::npos) << verifyd.all_errors();
    }
    std::filesystem::remove(taking_config);
    std::filesystem::remove(bad_config);
    std::filesystem::remove(bad_label);
}

}  // namespace
}  // namespace tarnvik::verify
