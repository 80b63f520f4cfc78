/*
 * Sends ten thousand randomly built requests to the verification service and checks each answer
 * against what the target actually names: a stored token, a withdrawn token, the health check or
 * nothing. A seeded `Random` drives `make_probe`, which draws a method and then a weighted kind of
 * target. `Client` sends each probe over kept-alive connections, and `fault_in` judges the result
 * using `asked_token`, which decodes targets the same way the server library hands them on. The
 * run stops at a silent connection or at 25 faults. It then prints status counts, reports each
 * fault with the seed needed to replay it, and checks that the service is idle and still serves
 * the record and the health check.
 */
#include "verify/verification_service.h"
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tarnvik::verify {
namespace {

// `TOKEN` is stored with `BATCH`, and `WITHDRAWN` is stored and then withdrawn; no other token
// exists in the test database.
const std::string TOKEN = "0b7f5a52-3c1e-4d7a-9f7e-2a1c5e8d9b10";
const std::string WITHDRAWN = "5d1c2e3f-a4b6-4c8d-9e0f-b1a2c3d4e5f6";
const std::string BATCH = "FUZZ-0042";
// The HTML fragment every 200 page for `TOKEN` must contain.
const std::string BATCH_FIELD = "<div class=\"field\"><strong>Lote:</strong> " + BATCH + "</div>";
const std::string ROUTE = "/request/";

// TARNVIK_FUZZ_SEED replays or varies a run.
constexpr std::uint32_t DEFAULT_SEED = 0x7a12c0de;
constexpr int REQUESTS = 10000;
// The server buffers 32 KiB per connection; a request line beyond that is refused
// before it is read whole, possibly without an answer.
constexpr std::size_t OVER_LONG = 32 * 1024;
constexpr int ANSWER_WAIT_SECONDS = 15;
// The run stops once this many faults have been collected, so one broken rule cannot flood the
// output.
constexpr std::size_t FAILURES_SHOWN = 25;

// Every random choice goes through one `mt19937`, so a seed fixes the whole sequence of probes.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    // `below` draws from [0, bound) and `between` from [low, high]; for example, `between(1, 3)`
    // is 1 plus `below(3)`, giving 1, 2 or 3.
    std::size_t below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(engine_); }
    std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    template <class T>
    const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

    // Any byte but SP, CR and LF: those end the target or the request line, so
    // they would make a request of another shape rather than another target.
    char raw_byte() {
        // Draws again until the byte is not one of the three excluded ones.
        for (;;) {
            const auto byte = static_cast<char>(below(256));
            if (byte != ' ' && byte != '\r' && byte != '\n') return byte;
        }
    }
    std::string raw_bytes(std::size_t count) {
        std::string bytes;
        for (std::size_t i = 0; i < count; ++i) bytes += raw_byte();
        return bytes;
    }
    // Picks the letter case of the hex digits at random; byte 0x2F becomes "%2F" or "%2f".
    std::string escape(unsigned char byte) {
        const char* digits = chance(0.5) ? "0123456789ABCDEF" : "0123456789abcdef";
        return {'%', digits[byte >> 4], digits[byte & 15]};
    }

private:
    std::mt19937 engine_;
};

// Pieces that have broken decoders: NUL, overlong and surrogate UTF-8, lone and
// truncated escapes, encoded separators, double encoding.
const std::vector<std::string> HOSTILE_PIECES{
    "%00", "%C0%AF", "%E0%80%AF", "%F0%80%80%AF", "%C0%80", "%ED%A0%80", "%EF%BF%BF", "%FF", "%FE%FF",
    "%",   "%4",     "%zz",       "%%",           "%%41",   "%2F",       "%2f",       "%5C", "%2E%2E",
    "%25", "%252F",  "%u002F",    "%0D%0A",       "%09",    "%20",       "..",        ".",   "\\",
    "~",   ";",      "=",         "&",            "'",      "\"",        "<",         ">",   "\x7f",
};
// Dot segments, backslashes and encoded separators, appended after a path.
const std::vector<std::string> TRAVERSALS{
    "..", "/../../etc/passwd", "//", "\\", "\\..\\..\\windows\\win.ini", "./", "/./", "%2e%2e/", "..;/",
    "%2F..%2F..%2Fetc%2Fpasswd", "..%5C..%5C", "/%2e%2e%2f", "....//", "..%00/", "%c0%ae%c0%ae/",
};

std::string hostile_pieces(Random& random, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // Cases 2 and 3 both fall to the default, so half the pieces come from the list, a quarter
        // are random escapes and a quarter are one to three raw bytes.
        switch (random.below(4)) {
        case 0: text += random.escape(static_cast<unsigned char>(random.below(256))); break;
        case 1: text += random.raw_bytes(random.between(1, 3)); break;
        default: text += random.pick(HOSTILE_PIECES);
        }
    }
    return text;
}

// One target in five names the withdrawn token.
const std::string& some_token(Random& random) { return random.chance(0.2) ? WITHDRAWN : TOKEN; }

// Each byte of the token as an escape or as itself.
std::string partly_encoded_token(Random& random) {
    std::string text;
    for (const char c : some_token(random))
        text += random.chance(0.5) ? random.escape(static_cast<unsigned char>(c)) : std::string(1, c);
    return text;
}

// Spellings a lenient comparison takes for the token: other letter case,
// accented letters, trailing blanks.
std::string look_alike_token(Random& random) {
    const std::string& token = some_token(random);
    std::string text;
    // The token is hex, so only the letters a to f can appear and only they get substitutes.
    const std::map<char, std::vector<std::string>> accented{
        {'a', {"%C3%A0", "%C3%A1", "%C3%A4", "%C3%A5"}}, {'b', {"B"}}, {'c', {"%C3%A7", "C"}},
        {'d', {"D"}}, {'e', {"%C3%A8", "%C3%A9", "%C3%AB"}}, {'f', {"F"}},
    };
    for (const char c : token) {
        const auto found = accented.find(c);
        text += found != accented.end() && random.chance(0.3) ? random.pick(found->second) : std::string(1, c);
    }
    // When no letter was replaced, trailing blanks are always added, so the result never equals
    // the token byte for byte.
    if (text == token || random.chance(0.4)) {
        for (std::size_t i = random.between(1, 3); i > 0; --i)
            text += random.pick(std::vector<std::string>{"%20", "%00", "%09"});
    }
    return text;
}

// The empty path among these is turned into "/" by `make_probe`.
std::string any_path(Random& random) {
    return random.pick(std::vector<std::string>{ROUTE, ROUTE + TOKEN, "/healthz", "/", "/request", ""});
}

// What a request's target is made of; `weight` in parts of a thousand.
struct TargetKind {
    const char* name;
    int weight;
    std::function<std::string(Random&)> make;
};

// The weights add up to 1000, which is the range of the roll in `make_probe`.
const std::vector<TargetKind> TARGET_KINDS{
    {"random bytes as the token", 140, [](Random& r) { return ROUTE + r.raw_bytes(r.between(0, 40)); }},
    {"random bytes", 60,
     [](Random& r) {
         std::string target = r.raw_bytes(r.between(1, 60));
         return r.chance(0.5) ? "/" + target : target;
     }},
    {"escapes as the token", 140, [](Random& r) { return ROUTE + hostile_pieces(r, r.between(1, 12)); }},
    {"traversal", 70,
     [](Random& r) {
         std::string target = any_path(r);
         for (std::size_t i = r.between(1, 4); i > 0; --i) target += r.pick(TRAVERSALS);
         return r.chance(0.3) ? target + some_token(r) : target;
     }},
    {"the token with garbage around it", 160,
     [](Random& r) {
         const std::string before = r.chance(0.5) ? hostile_pieces(r, r.between(1, 3)) : "";
         // The suffix is forced when there is no prefix, so the token always has garbage on at
         // least one side.
         const std::string after = r.chance(0.7) || before.empty() ? hostile_pieces(r, r.between(1, 3)) : "";
         return ROUTE + before + some_token(r) + after;
     }},
    {"the token partly encoded", 80, [](Random& r) { return ROUTE + partly_encoded_token(r); }},
    {"a look-alike of the token", 80, [](Random& r) { return ROUTE + look_alike_token(r); }},
    {"the token under another route", 40,
     [](Random& r) {
         return r.pick(std::vector<std::string>{"/request//", "/request/./", "/REQUEST/", "/request%2F", "request/",
                                                "/request/../request/", "//request/", "/requests/", "\\request\\",
                                                "/healthz/", "/request/" + TOKEN + "/"}) +
                some_token(r);
     }},
    {"an empty token", 50,
     [](Random& r) {
         return r.pick(std::vector<std::string>{ROUTE, ROUTE + "?", ROUTE + "#", ROUTE + "?token=" + TOKEN,
                                                "/request", ROUTE + "%", ROUTE + "/", ROUTE + "?" + r.raw_bytes(8)});
     }},
    {"a query or a fragment", 130,
     [](Random& r) {
         std::string target = any_path(r);
         if (r.chance(0.6)) target += "?" + (r.chance(0.5) ? r.raw_bytes(r.between(0, 30)) : hostile_pieces(r, 3));
         if (r.chance(0.5)) target += "#" + r.raw_bytes(r.between(0, 20));
         return target;
     }},
    {"another form of target", 40,
     [](Random& r) {
         return r.pick(std::vector<std::string>{"*", "http://127.0.0.1" + ROUTE + TOKEN, "HTTP://x" + ROUTE + TOKEN,
                                                "/healthz", "/healthz?" + TOKEN, "%2Frequest%2F" + TOKEN,
                                                "/%72equest/" + TOKEN, "?", "#", "/"});
     }},
    {"a long path", 10,
     [](Random& r) {
         // The sizes fall on both sides of `OVER_LONG` (32 KiB): 30 KiB is just under it and 40
         // KiB is over it.
         const std::size_t size = r.pick(std::vector<std::size_t>{1024, 4096, 16 * 1024, 30 * 1024, 40 * 1024,
                                                                  64 * 1024, 100 * 1024});
         std::string target = ROUTE + (r.chance(0.5) ? some_token(r) : "");
         const std::string filler = r.pick(std::vector<std::string>{"a", "/", "%00", "..%2F", "%C0%AF", "\xff"});
         while (target.size() < size) target += filler;
         // Multi-byte fillers can overshoot the size, so the string is cut back, which may split
         // the last escape.
         target.resize(size);
         return target;
     }},
};

// "get" and "Head" count as other methods, because `fault_in` compares method names exactly.
const std::vector<std::string> OTHER_METHODS{"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT",
                                             "get",  "Head", "PROPFIND", "M-SEARCH", "X"};

std::string method_for(Random& random) {
    // 46% GET, 46% HEAD, 5% a listed method, and the remaining 3% a random 1 to 12-character
    // token.
    const std::size_t roll = random.below(100);
    if (roll < 46) return "GET";
    if (roll < 92) return "HEAD";
    if (roll < 97) return random.pick(OTHER_METHODS);
    // A token of random letters and signs allowed in a method's name.
    static const std::string allowed = "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string method;
    for (std::size_t i = random.between(1, 12); i > 0; --i) method += allowed[random.below(allowed.size())];
    return method;
}

struct Probe {
    std::string method;
    std::string target;
    // The name of the target kind, shown in fault reports.
    const char* kind;
};

Probe make_probe(Random& random) {
    // Subtracts each kind's weight until the roll falls inside one. For example, a roll of 250
    // passes the first kind (leaving 110), then the second (leaving 50), and lands in "escapes as
    // the token". The method is drawn before the target, so reordering these draws would change
    // which probes a given seed produces.
    std::size_t roll = random.below(1000);
    const TargetKind* kind = &TARGET_KINDS.back();
    for (const auto& candidate : TARGET_KINDS) {
        if (roll < static_cast<std::size_t>(candidate.weight)) {
            kind = &candidate;
            break;
        }
        roll -= static_cast<std::size_t>(candidate.weight);
    }
    std::string method = method_for(random);
    std::string target = kind->make(random);
    if (target.empty()) target = "/";
    return {std::move(method), std::move(target), kind->name};
}

// Returns -1 for a character that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What the service is handed of a target: the server library passes it on as a
// C string, so a raw NUL ends it (what followed is never seen: "/request/<token>\0junk"
// shows the record), and the query is taken off.
std::string served_path(const std::string& target) {
    const std::string seen = target.substr(0, target.find('\0'));
    return seen.substr(0, seen.find('?'));
}

// The token a target asks for: what follows the route in its path, percent-decoded
// byte for byte; nothing when the path is not under the route.
std::optional<std::string> asked_token(const std::string& target) {
    const std::string path = served_path(target);
    if (!path.starts_with(ROUTE)) return std::nullopt;
    std::string decoded;
    for (std::size_t i = ROUTE.size(); i < path.size(); ++i) {
        // A `%` without two hex digits after it is kept literally. Decoding happens once, so
        // "/request/%41b" gives "Ab" but "%2541" gives "%41".
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    return decoded;
}

// The query is stripped first, so "/healthz?x" also counts as the health check.
bool health_check(const std::string& target) { return served_path(target) == "/healthz"; }

bool plain_ascii(const std::string& text) {
    for (const char c : text)
        if (c <= ' ' || c >= 0x7f) return false;
    return true;
}

// Renders bytes for a report: printable ASCII other than backslash is kept, and every other byte
// becomes `\xHH`. Escaping the backslash keeps the output unambiguous; for example, "a b" is shown
// as "a\x20b". Output is capped at 160 bytes, followed by the full size.
std::string shown(const std::string& text) {
    constexpr std::size_t limit = 160;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x21 && byte < 0x7f && byte != '\\') {
            out += text[i];
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        }
    }
    if (text.size() > limit) out += "... (" + std::to_string(text.size()) + " bytes)";
    return "\"" + out + "\"";
}

// What the server did with one request.
struct Outcome {
    std::optional<test::HttpAnswer> answer;
    bool silent = false;  // the connection stayed open and nothing came
};

// Requests over kept-alive connections, opening a new one whenever the server
// closes the old.
class Client {
public:
    explicit Client(int port) : port_(port) {}

    // Opens a connection when there is none and counts the answers it has given. An answer whose
    // `Connection` header says close, or any 400 or 414, drops the connection so the next probe
    // starts fresh. With no answer: a connection the server left open is reported as silent. A
    // fresh connection the server closed means closed unanswered. A reused connection the server
    // closed is retried once on a new one, so a probe is sent at most twice.
    Outcome ask(const std::string& method, const std::string& target) {
        for (;;) {
            if (!connection_) {
                connection_ = std::make_unique<test::HttpConnection>(DEFAULT_LISTEN_HOST, port_);
                answered_ = 0;
            }
            const bool reused = answered_ > 0;
            // A failed send may still leave the server's refusal to read.
            connection_->send(method, target, {}, {}, true);
            auto answer = connection_->receive(method == "HEAD", ANSWER_WAIT_SECONDS);
            if (answer) {
                ++answered_;
                const bool closing = answer->header("Connection").find("close") != std::string::npos ||
                                     answer->status == 400 || answer->status == 414;
                if (closing) connection_.reset();
                return {std::move(answer), false};
            }
            const bool closed = connection_->closed_by_server(0);
            connection_.reset();
            if (!closed) return {std::nullopt, true};
            // A kept-alive connection may have been closed just before this request came.
            if (!reused) return {std::nullopt, false};
        }
    }

private:
    int port_;
    std::unique_ptr<test::HttpConnection> connection_;
    int answered_ = 0;
};

// What is wrong with the outcome of a probe; empty when nothing is.
std::string fault_in(const Probe& probe, const Outcome& outcome) {
    // Read methods are exactly "GET" and "HEAD"; any other spelling is treated as a write.
    const bool reads = probe.method == "GET" || probe.method == "HEAD";
    if (outcome.silent) return "no answer within " + std::to_string(ANSWER_WAIT_SECONDS) + " s on an open connection";
    if (!outcome.answer) {
        // Closing without an answer is accepted only for targets longer than the server's 32 KiB
        // buffer.
        if (probe.target.size() > OVER_LONG) return {};
        return "the connection was closed without an answer";
    }
    const test::HttpAnswer& answer = *outcome.answer;
    const std::optional<std::string> token = asked_token(probe.target);
    // A 200 must come from a read method. For the health check it must have the body "ok", unless
    // the method is HEAD. Otherwise the decoded token must equal `TOKEN`, and a GET must include
    // the record's batch field. A 410 is allowed only for the withdrawn token. A 405 is allowed
    // only for writes, with Allow exactly "GET, HEAD". 400 and 414 are always accepted, and any
    // other status is a fault.
    switch (answer.status) {
    case 200:
        if (!reads) return "answered 200 to " + probe.method;
        if (health_check(probe.target))
            return answer.body == "ok" || probe.method == "HEAD" ? "" : "health says " + shown(answer.body);
        if (token != TOKEN) return "answered 200 for a target that does not name the stored token";
        if (probe.method == "GET" && answer.body.find(BATCH_FIELD) == std::string::npos)
            return "a 200 without the record's page: " + shown(answer.body);
        return {};
    case 410:
        if (!reads) return "answered 410 to " + probe.method;
        if (token != WITHDRAWN) return "answered 410 for a target that does not name the withdrawn token";
        return {};
    case 405:
        if (reads) return "answered 405 to " + probe.method;
        if (answer.header("Allow") != "GET, HEAD") return "a 405 with Allow " + shown(answer.header("Allow"));
        return {};
    case 400:
    case 414:
        return {};
    case 404:
        break;
    default:
        return "answered an unexpected status";
    }
    // A plain target that names a token or the health check is not missed either.
    if (probe.target.size() < OVER_LONG && plain_ascii(probe.target)) {
        const bool known = token == TOKEN || token == WITHDRAWN;
        if (reads && known) return "404 for a target that names a token";
        if (!reads && (known || health_check(probe.target))) return "404 instead of 405 for a route";
    }
    return {};
}

std::uint32_t seed_to_use() {
    const char* given = std::getenv("TARNVIK_FUZZ_SEED");
    // `strtoul` with base 0 reads decimal, 0x-prefixed hex or 0-prefixed octal; an unset or empty
    // variable keeps the default seed. The replay hint prints the seed in decimal, which reads
    // back the same.
    return given && *given ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 0)) : DEFAULT_SEED;
}

TEST(VerificationFuzz, HostileTargetsGetOnlyOrdinaryAnswersAndTheServiceGoesOn) {
    test::TestDatabase database;
    test::store_record(database, {.token = TOKEN, .batch = BATCH});
    test::withdraw_record(database, {.token = WITHDRAWN}, "2024-03-10 08:30:00");
    test::ServingService serving;
    const int port = serving.service.port();

    const std::uint32_t seed = seed_to_use();
    const std::string replay =
        "seed " + std::to_string(seed) + " (TARNVIK_FUZZ_SEED=" + std::to_string(seed) + " replays it)";
    Random random(seed);
    Client client(port);
    // Counts each status seen; key 0 counts probes whose connection closed unanswered.
    std::map<int, int> statuses;  // 0: closed unanswered
    std::vector<std::string> faults;
    int sent = 0;
    const auto started = std::chrono::steady_clock::now();
    for (; sent < REQUESTS; ++sent) {
        const Probe probe = make_probe(random);
        const Outcome outcome = client.ask(probe.method, probe.target);
        ++statuses[outcome.answer ? outcome.answer->status : 0];
        const std::string fault = fault_in(probe, outcome);
        if (fault.empty()) continue;
        faults.push_back("#" + std::to_string(sent) + " " + probe.method + " " + shown(probe.target) + " [" +
                         probe.kind + "] -> " + (outcome.answer ? std::to_string(outcome.answer->status) : "-") +
                         ": " + fault);
        // A silent connection stops the run at once. The extra increment counts the failing probe,
        // because `break` skips the loop's own increment, so the assertion after the report then
        // fails.
        if (outcome.silent || faults.size() >= FAILURES_SHOWN) {
            ++sent;
            break;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cout << "[ FIGURE ] " << sent << " requests in " << took.count() << " s:";
    for (const auto& [status, count] : statuses)
        std::cout << " " << (status ? std::to_string(status) : std::string("closed unanswered")) << " x" << count;
    std::cout << "\n";
    // Each fault becomes its own test failure, carrying the seed that replays the run.
    for (const std::string& fault : faults) ADD_FAILURE() << fault << "\n" << replay;
    ASSERT_EQ(sent, REQUESTS) << "stopped early; " << replay;

    // Every request came back out of the workers, and the service answers as before.
    EXPECT_TRUE(test::eventually([&] {
        const auto load = serving.service.load();
        return load.busy == 0 && load.queued == 0;
    }));
    const auto page = serving.get(ROUTE + TOKEN);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(BATCH_FIELD), std::string::npos) << page->body;
    const auto health = serving.get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok");
}

}  // namespace
}  // namespace tarnvik::verify
