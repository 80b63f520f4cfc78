#include "verify/verification_service.h"

#include "verify/connection_pool.h"
#include "verify/pallet_view.h"
#include "verify/verification_page.h"

#include <microhttpd.h>
#include <mysqld_error.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <unordered_map>
#include <iostream>
#include <thread>
#include <vector>

namespace tarnvik::verify {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* HTML = "text/html; charset=utf-8";
constexpr const char* TEXT = "text/plain; charset=utf-8";
constexpr const char* ALLOWED_METHODS = "GET, HEAD";
constexpr std::string_view ROUTE_PREFIX = "/request/";
constexpr std::string_view HEALTH_PATH = "/healthz";
constexpr std::string_view PALLET_PREFIX = "/00/";
constexpr std::size_t LOGGED_TOKEN_CHARACTERS = 8;
constexpr std::size_t LOGGED_PATH_LIMIT = 200;
// A pooled connection unused this long is checked again before a request gets it.
constexpr auto IDLE_CHECK = std::chrono::seconds(30);
constexpr auto WORKER_GRACE = std::chrono::milliseconds(200);

// Time kept back from a request's bound for building and sending the answer.
constexpr auto ANSWER_MARGIN = std::chrono::milliseconds(150);
// The most answers the service remembers for conditional requests.
constexpr std::size_t CACHED_ANSWERS_LIMIT = 100000;

// Sent with every answer.
constexpr std::pair<const char*, const char*> SAFE_HEADERS[] = {
    {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

struct Answer {
    int status = 500;
    std::string body;
    const char* content_type = HTML;
    std::string etag;  // set on the answers a cache may keep
};

// A record's page changes only when the record is withdrawn, and a withdrawn one
// never again: both may be kept a while. Nothing else may.
bool may_be_kept(int status) { return status == 200 || status == 410; }

// A strong validator of the page's bytes (64-bit FNV-1a).
std::string etag_of(std::string_view body) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// Whether an If-None-Match header names `etag`: "*", or a list of tags, weak or strong.
bool matches_if_none_match(std::string_view header, std::string_view etag) {
    while (!header.empty()) {
        const auto comma = header.find(',');
        std::string_view tag = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
        if (tag == "*") return true;
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == etag) return true;
    }
    return false;
}

const char* reason_phrase(int status) {
    switch (status) {
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

const char* explanation(int status) {
    switch (status) {
    case 404: return "Nothing is found at this address.";
    case 405: return "This address does not accept that method.";
    case 500: return "The request could not be answered because of a failure on the server.";
    case 503: return "The service cannot answer just now. Please try again in a moment.";
    default: return "The request could not be answered.";
    }
}

std::string standard_error_page(int status) {
    const std::string heading = std::to_string(status) + " " + reason_phrase(status);
    return "<!doctype html>\n<html>\n<head>\n<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
           "<title>" + heading + "</title>\n</head>\n<body>\n<h1>" + heading + "</h1>\n<p>" + explanation(status) +
           "</p>\n</body>\n</html>\n";
}

Answer standard_answer(int status) { return {status, standard_error_page(status), HTML, {}}; }

void report(const std::string& text) { std::cerr << text + "\n" << std::flush; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

enum class Route { Page, Link, Pallet, Health, Elsewhere };

struct Target {
    Route route = Route::Elsewhere;
    std::string token;  // a pallet's: the SSCC as written
    gs1::LinkPath link;

    // What a conditional request is matched by: one text per record address.
    std::string cache_key() const {
        if (route == Route::Link) return "01/" + link.gtin14 + "/10/" + link.batch + "/21/" + link.serial;
        if (route == Route::Pallet) return "00/" + token;
        return "request/" + token;
    }
    // A pallet's page changes with its boxes and its shipment, so only the page as it
    // is now can confirm a tag; a record's page only when the record is withdrawn.
    bool confirmed_from_memory() const { return route == Route::Page || route == Route::Link; }
};

// `path` as received, without its query: the token is one segment, percent-decoded
// afterwards, and still may not hold a slash.
Target target_of(std::string_view path) {
    if (path == HEALTH_PATH) return {Route::Health, {}, {}};
    if (path.starts_with("/01/")) {
        auto link = gs1::parse_digital_link_path(path);
        if (!link) return {};
        return {Route::Link, {}, std::move(*link)};
    }
    if (path.starts_with(PALLET_PREFIX)) return {Route::Pallet, std::string(path.substr(PALLET_PREFIX.size())), {}};
    if (!path.starts_with(ROUTE_PREFIX)) return {};
    const std::string_view segment = path.substr(ROUTE_PREFIX.size());
    if (segment.empty() || segment.find('/') != std::string_view::npos) return {};
    std::string token = percent_decoded(segment);
    if (token.find('/') != std::string::npos) return {};
    return {Route::Page, std::move(token), {}};
}

std::string printable(std::string_view text, std::size_t limit) {
    std::string shown;
    for (const char c : text.substr(0, limit)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7f) {
            shown += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            shown += escape;
        }
    }
    return shown;
}

std::string client_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "-";
    char text[INET6_ADDRSTRLEN] = "-";
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// The listening socket, opened here rather than by the server library so that the
// reason of a failure is known and a taken port is refused, never shared.
struct Listener {
    int socket = -1;
    int port = 0;
};

Listener open_listener(const std::string& host, int port) {
    const std::string where = "port " + std::to_string(port) + " on " + host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); error != 0)
        throw ListenError("cannot listen on " + where + ": " + ::gai_strerror(error));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    const int listening = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0) throw ListenError("cannot listen on " + where + ": " + std::strerror(errno));
    // A restart may bind again while old connections linger in TIME_WAIT; without
    // SO_REUSEPORT a port that another listener holds still refuses the bind.
    const int yes = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listening, found->ai_addr, found->ai_addrlen) != 0 || ::listen(listening, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(listening);
        if (error == EADDRINUSE) throw ListenError(where + " is already in use");
        throw ListenError("cannot listen on " + where + ": " + std::strerror(error));
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &length);
    const int bound_port = bound.ss_family == AF_INET6
                               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                               : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return {listening, bound_port};
}

// The path reaches the handler as sent; the service decodes the token itself.
size_t keep_escapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

}  // namespace

namespace {

// The record with what the weighing kept beside it, and after it its latest deletion:
// one round trip of plain indexed look-ups, which the server prepares and plans at each
// request in far less time than subqueries. The deletion's row has no id, and its batch
// and day stand in the record's columns. The tables' collation takes other letter case,
// accents and trailing blanks as equal, so "0B7F%C3%A0..." or the token with "%20"
// appended would show the record: the BINARY comparison keeps the match exact, the
// plain one keeps the index in use. MariaDB takes the statement time limit from the
// session; MySQL from the hint.
enum class Key { Token, Serial };

// A database that has not got every table yet asks without them.
std::string record_statement(Key key, bool with_audit, bool with_details) {
    std::string sql = "SELECT /*+ MAX_EXECUTION_TIME(1500) */ r.id, r.Users, r.batch, r.weight, r.Amount, r.date, ";
    sql += with_details ? "d.gtin, d.product_name, d.best_before "
                        : "NULL AS gtin, NULL AS product_name, NULL AS best_before ";
    if (key == Key::Token) {
        sql += "FROM requests r ";
        if (with_details) sql += "LEFT JOIN weighing_details d ON d.qr_token = r.qr_token ";
        sql += "WHERE r.qr_token = ? AND BINARY r.qr_token = ?";
        if (with_audit)
            sql += " UNION ALL (SELECT NULL, NULL, a.batch, NULL, NULL, DATE(a.time), NULL, NULL, NULL "
                   "FROM audit_log a WHERE a.qr_token = ? AND BINARY a.qr_token = ? AND a.action = 'delete' "
                   "ORDER BY a.time DESC, a.id DESC LIMIT 1)";
    } else {
        sql += "FROM weighing_details d JOIN requests r ON r.qr_token = d.qr_token "
               "WHERE d.serial = ? AND BINARY d.serial = ?";
        if (with_audit)
            sql += " UNION ALL (SELECT NULL, NULL, a.batch, NULL, NULL, DATE(a.time), d.gtin, NULL, NULL "
                   "FROM weighing_details d JOIN audit_log a ON a.qr_token = d.qr_token AND BINARY a.qr_token = "
                   "d.qr_token WHERE d.serial = ? AND BINARY d.serial = ? AND a.action = 'delete' "
                   "ORDER BY a.time DESC, a.id DESC LIMIT 1)";
    }
    return sql;
}

struct Statement {
    std::string sql;
    std::size_t parameters;
};

Statement statement_for(Key key, bool with_audit, bool with_details) {
    return {record_statement(key, with_audit, with_details), with_audit ? 4u : 2u};
}

const Statement BY_TOKEN = statement_for(Key::Token, true, true);
const Statement BY_SERIAL = statement_for(Key::Serial, true, true);

bool table_exists(db::Connection& connection, const char* table) {
    try {
        connection.execute(std::string("SELECT 1 FROM ") + table + " LIMIT 0");
        return true;
    } catch (const db::DbError& error) {
        if (error.code() != ER_NO_SUCH_TABLE) throw;
        return false;
    }
}

std::vector<db::Row> rows_of(db::Connection& connection, const Statement& statement, const std::string& value) {
    return connection.execute(statement.sql, std::vector<db::Param>(statement.parameters, value)).rows;
}

// The rows of the look-up; nothing when a table it needs is missing.
std::optional<std::vector<db::Row>> look_up(db::Connection& connection, Key key, const std::string& value) {
    try {
        return rows_of(connection, key == Key::Token ? BY_TOKEN : BY_SERIAL, value);
    } catch (const db::DbError& error) {
        if (error.code() != ER_NO_SUCH_TABLE) throw;
    }
    const bool audit = table_exists(connection, "audit_log");
    const bool details = table_exists(connection, "weighing_details");
    if (key == Key::Serial && !details) return std::nullopt;
    return rows_of(connection, statement_for(key, audit, details), value);
}

// The record's row when it is there (a token may have a deletion and be stored again),
// else its deletion's; none when neither is.
const db::Row* row_to_show(const std::optional<std::vector<db::Row>>& rows) {
    if (!rows || rows->empty()) return nullptr;
    for (const db::Row& row : *rows)
        if (!row["id"].is_null()) return &row;
    return &rows->front();
}

PageAnswer answer_from_row(const db::Row* row) {
    if (!row) return {404, render_not_found_page()};
    if (!(*row)["id"].is_null()) return {200, render_found_page(*row)};
    return {410, render_withdrawn_page((*row)["batch"], (*row)["date"])};
}

}  // namespace

PageAnswer request_view(db::Connection& connection, const std::string& token) {
    const auto rows = look_up(connection, Key::Token, token);
    return answer_from_row(row_to_show(rows));
}

PageAnswer link_view(db::Connection& connection, const gs1::LinkPath& link) {
    const auto rows = look_up(connection, Key::Serial, link.serial);
    const db::Row* row = row_to_show(rows);
    if (!row) return {404, render_not_found_page()};
    const db::Value& gtin = (*row)["gtin"];
    const db::Value& batch = (*row)["batch"];
    if (!gtin.is_text() || gtin.text() != link.gtin14 || !batch.is_text() || batch.text() != link.batch)
        return {404, render_not_found_page()};
    return answer_from_row(row);
}

std::unique_ptr<db::Connection> open_bounded_connection() {
    return open_bounded_connection(db::load_connection_settings(db::ConnectionRole::VerificationService));
}

std::unique_ptr<db::Connection> open_bounded_connection(db::ConnectionSettings settings) {
    settings.connect_timeout_seconds = 2;
    settings.io_timeout_seconds = 2;
    settings.statement_time_limit_ms = 1500;
    return std::make_unique<db::Connection>(std::move(settings));
}

std::string access_log_line(const AccessRecord& record) {
    const auto since_epoch = record.arrived.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char time_text[48];
    const std::size_t length = std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(time_text + length, sizeof time_text - length, ".%06lldZ", static_cast<long long>(micros));

    std::string_view path = record.path;
    std::string shown_path;
    if (path.starts_with(ROUTE_PREFIX))
        shown_path = std::string(ROUTE_PREFIX) + printable(path.substr(ROUTE_PREFIX.size()), LOGGED_TOKEN_CHARACTERS);
    else
        shown_path = printable(path, LOGGED_PATH_LIMIT);

    std::string line = time_text;
    line += ' ';
    line += record.client.empty() ? std::string("-") : printable(record.client, 64);
    line += ' ';
    line += printable(record.method, 16);
    line += ' ';
    line += shown_path.empty() ? std::string("-") : shown_path;
    line += ' ';
    line += record.status ? std::to_string(record.status) : std::string("-");
    line += ' ';
    line += std::to_string(record.microseconds);
    return line;
}

unsigned default_worker_count() {
    return std::max(4u, 2 * std::thread::hardware_concurrency());
}

namespace {

// The database work of one request, handed from the network thread to a worker.
struct Job {
    Job(Target target, MHD_Connection* connection, SteadyClock::time_point deadline)
        : target(std::move(target)), connection(connection), deadline(deadline) {}
    bool health() const { return target.route == Route::Health; }
    Target target;
    MHD_Connection* connection;
    // The answer is sent by then, from the database or, failing that, as 503.
    SteadyClock::time_point deadline;
    // Guarded by Workers::mutex. Exactly one of them becomes true, and whoever sets
    // it resumes the suspended connection.
    bool done = false;
    bool cancelled = false;
    Answer answer;
};

}  // namespace

// The worker threads and the database connections they share. The threads hold it
// too, so a worker still inside the database when the service goes away ends on
// its own.
struct VerificationService::Workers {
    Workers(const ServiceOptions& options)
        : pool(options.workers, options.opener ? options.opener : ConnectionPool::Opener([] { return open_bounded_connection(); }),
               IDLE_CHECK),
          queue_limit(options.queue),
          cache_for(std::chrono::seconds(options.cache_seconds)),
          pallet_site{options.public_url, options.company_name} {}

    static std::shared_ptr<Workers> start(const ServiceOptions& options) {
        auto workers = std::make_shared<Workers>(options);
        workers->live = options.workers;
        for (unsigned i = 0; i < options.workers; ++i) workers->threads.emplace_back([workers] { workers->run(); });
        workers->watchdog = std::thread([workers] { workers->watch_deadlines(); });
        return workers;
    }

    // Answers 503 for every request still waiting at its deadline, wherever it waits:
    // in the queue, for a connection, or inside a database that stopped answering.
    // The worker that held it drops its late answer.
    void watch_deadlines() {
        std::unique_lock lock(mutex);
        while (!quit) {
            // Every request has the same bound, so the oldest waits longest.
            if (pending.empty()) watchdog_wake.wait(lock);
            else watchdog_wake.wait_until(lock, pending.front()->deadline);
            const auto now = SteadyClock::now();
            while (!pending.empty() && pending.front()->deadline <= now) {
                const std::shared_ptr<Job> job = pending.front();
                pending.erase(pending.begin());
                std::erase(queue, job);
                job->done = true;
                job->answer = job->health() ? Answer{503, "unavailable", TEXT, {}} : standard_answer(503);
                const std::string failure = "Verification page unavailable: the database did not answer in time";
                report(failure);
                note_failure(failure);
                MHD_resume_connection(job->connection);
            }
        }
    }

    // The last answer of each record address that a cache may keep, so that a request
    // for a page the client holds is answered without the database.
    struct Cached {
        std::string etag;
        SteadyClock::time_point until;
    };

    // Called with `mutex` held.
    void remember(const Job& job, const Answer& answer) {
        if (cache_for.count() == 0 || answer.etag.empty() || !job.target.confirmed_from_memory()) return;
        if (cached.size() >= CACHED_ANSWERS_LIMIT) cached.clear();
        cached[job.target.cache_key()] = {answer.etag, SteadyClock::now() + cache_for};
    }

    // The ETag of a page the client holds and that has not changed as far as is known.
    std::optional<std::string> still_valid(const std::string& key, std::string_view if_none_match) {
        std::lock_guard lock(mutex);
        const auto found = cached.find(key);
        if (found == cached.end()) return std::nullopt;
        if (found->second.until <= SteadyClock::now()) {
            cached.erase(found);
            return std::nullopt;
        }
        if (!matches_if_none_match(if_none_match, found->second.etag)) return std::nullopt;
        return found->second.etag;
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return quit || !queue.empty(); });
            if (quit) break;
            const std::shared_ptr<Job> job = std::move(queue.front());
            queue.pop_front();
            if (job->cancelled) continue;
            ++busy;
            lock.unlock();
            std::string failure;
            Answer answer = answer_for(*job, failure);
            lock.lock();
            --busy;
            if (!failure.empty()) note_failure(std::move(failure));
            if (job->cancelled || job->done) continue;
            if (cache_for.count() != 0 && !job->health() && may_be_kept(answer.status)) {
                answer.etag = etag_of(answer.body);
                remember(*job, answer);
            }
            job->answer = std::move(answer);
            job->done = true;
            std::erase(pending, job);
            MHD_resume_connection(job->connection);
        }
        --live;
        ended.notify_all();
    }

    // A failure is reported and its reason left in `failure`.
    Answer answer_for(const Job& job, std::string& failure) {
        try {
            return answer_from_database(job);
        } catch (const DatabaseUnavailable& error) {
            failure = std::string("Verification page unavailable: no database connection: ") + error.what();
            report(failure);
            return job.health() ? Answer{503, "unavailable", TEXT, {}} : standard_answer(503);
        } catch (const db::DbError& error) {
            failure = std::string("Verification page failed: ") + error.what();
            report(failure);
            const int status = is_connection_failure(error) ? 503 : 500;
            return job.health() ? Answer{503, "unavailable", TEXT, {}} : standard_answer(status);
        } catch (const std::exception& error) {
            failure = std::string("Verification page failed: ") + error.what();
            report(failure);
            return standard_answer(500);
        }
    }

    // Called with `mutex` held.
    void note_failure(std::string reason) {
        ++failures.since_open;
        failures.last_time = std::chrono::system_clock::now();
        failures.last_reason = std::move(reason);
    }

    // A connection in steady use is lent unchecked, so its link may have been lost
    // since its last request (a server restart loses them all): then the request is
    // tried once more, on a connection that is checked or new, within its bound.
    Answer answer_from_database(const Job& job) {
        const auto deadline = job.deadline;
        for (bool retried = false;; retried = true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            ConnectionPool::Lease lease = pool.acquire(std::max(left, std::chrono::milliseconds(0)));
            try {
                if (job.health()) {
                    lease->execute("SELECT 1");
                    return {200, "ok", TEXT, {}};
                }
                PageAnswer page = job.target.route == Route::Link     ? link_view(*lease, job.target.link)
                                  : job.target.route == Route::Pallet ? pallet_view(*lease, job.target.token, pallet_site)
                                                                      : request_view(*lease, job.target.token);
                return {page.status, std::move(page.body), HTML, {}};
            } catch (const db::DbError& error) {
                if (!is_connection_failure(error)) throw;
                lease.discard();
                pool.suspect_idle();
                if (retried || SteadyClock::now() >= deadline) throw;
            }
        }
    }

    // Ends the threads; waits up to `grace` for those inside the database.
    void shut_down(std::chrono::milliseconds grace) {
        std::unique_lock lock(mutex);
        quit = true;
        wake.notify_all();
        watchdog_wake.notify_all();
        lock.unlock();
        if (watchdog.joinable()) watchdog.join();
        lock.lock();
        const bool all_ended = ended.wait_for(lock, grace, [this] { return live == 0; });
        lock.unlock();
        for (std::thread& thread : threads) {
            if (all_ended) thread.join();
            else thread.detach();
        }
    }

    ConnectionPool pool;
    const std::size_t queue_limit;
    const std::chrono::seconds cache_for;
    const PalletSite pallet_site;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::condition_variable watchdog_wake;
    std::deque<std::shared_ptr<Job>> queue;
    // Jobs whose connection is suspended: queued or being answered, oldest first.
    std::vector<std::shared_ptr<Job>> pending;
    std::unordered_map<std::string, Cached> cached;
    std::thread watchdog;
    std::size_t busy = 0;
    VerificationService::Failures failures;
    unsigned live = 0;
    bool quit = false;
    std::vector<std::thread> threads;
};

// One opening of the listener: the server library's daemon over our socket.
class VerificationService::Daemon {
public:
    Daemon(const ServiceOptions& options, std::shared_ptr<Workers> workers, int port)
        : workers_(std::move(workers)),
          access_log_(options.access_log),
          answer_within_(options.answer_within),
          cache_for_(options.cache_seconds),
          cache_control_("max-age=" + std::to_string(options.cache_seconds)) {
        const Listener listener = open_listener(options.host, port);
        port_ = listener.port;
        handle_ = MHD_start_daemon(
            MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
            &Daemon::handle, this, MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listener.socket),
            MHD_OPTION_CONNECTION_LIMIT, options.max_connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            options.max_connections_per_address, MHD_OPTION_CONNECTION_TIMEOUT, options.idle_timeout_seconds,
            MHD_OPTION_NOTIFY_COMPLETED, &Daemon::completed, this, MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes,
            nullptr, MHD_OPTION_END);
        if (!handle_) {
            ::close(listener.socket);
            throw ListenError("cannot serve on port " + std::to_string(port_) + " on " + options.host +
                              ": the HTTP server did not start");
        }
    }

    ~Daemon() { close(); }

    int port() const { return port_; }

    // Stops taking connections, cuts the requests waiting for a worker or inside
    // one, and closes every connection.
    void close() {
        if (!handle_) return;
        const MHD_socket listening = MHD_quiesce_daemon(handle_);
        {
            std::lock_guard lock(workers_->mutex);
            accepting_ = false;
            for (const auto& job : workers_->pending) {
                job->cancelled = true;
                MHD_resume_connection(job->connection);
            }
            workers_->pending.clear();
            std::erase_if(workers_->queue, [](const auto& job) { return job->cancelled; });
        }
        MHD_stop_daemon(handle_);
        handle_ = nullptr;
        if (listening != MHD_INVALID_SOCKET) ::close(listening);
    }

private:
    struct Request {
        SteadyClock::time_point started;
        std::chrono::system_clock::time_point arrived;
        std::string method;
        std::string path;
        std::string client;
        int status = 0;
        bool answered = false;
        std::string if_none_match;
        std::shared_ptr<Job> job;

        bool reads() const { return method == "GET" || method == "HEAD"; }
    };

    MHD_Result respond(MHD_Connection* connection, Request& request, const Answer& answer) const {
        MHD_Response* response = MHD_create_response_from_buffer(
            answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!response) return MHD_NO;
        if (answer.status != 304) MHD_add_response_header(response, "Content-Type", answer.content_type);
        for (const auto& [name, value] : SAFE_HEADERS) MHD_add_response_header(response, name, value);
        if (answer.etag.empty()) {
            MHD_add_response_header(response, "Cache-Control", "no-store");
        } else {
            MHD_add_response_header(response, "ETag", answer.etag.c_str());
            MHD_add_response_header(response, "Cache-Control", cache_control_.c_str());
        }
        if (answer.status == 405) MHD_add_response_header(response, "Allow", ALLOWED_METHODS);
        if (answer.status == 503) MHD_add_response_header(response, "Retry-After", "1");
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
        MHD_destroy_response(response);
        request.status = answer.status;
        request.answered = true;
        return queued;
    }

    static MHD_Result handle(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char*, size_t* upload_size, void** context) {
        auto& daemon = *static_cast<Daemon*>(self);
        auto* request = static_cast<Request*>(*context);
        if (!request) {
            request = new Request;
            request->started = SteadyClock::now();
            request->arrived = std::chrono::system_clock::now();
            request->method = method;
            request->path = url;
            if (daemon.access_log_) request->client = client_address(connection);
            *context = request;
            // Any other method is refused before its body is read; answering this
            // early makes the server close the connection afterwards.
            if (!request->reads()) {
                const bool on_a_route = target_of(request->path).route != Route::Elsewhere;
                return daemon.respond(connection, *request, standard_answer(on_a_route ? 405 : 404));
            }
            // A GET or HEAD is answered once the whole request is in, so that the
            // connection can be kept alive.
            return MHD_YES;
        }
        if (*upload_size != 0 || request->answered) {
            *upload_size = 0;  // a body nobody asked for is dropped
            return MHD_YES;
        }
        if (request->job) return daemon.finish(connection, *request);

        Target target = target_of(request->path);
        if (target.route == Route::Elsewhere) return daemon.respond(connection, *request, standard_answer(404));
        if (target.route == Route::Pallet && !gs1::sscc_valid(target.token))
            return daemon.respond(connection, *request, Answer{404, render_not_found_page(), HTML, {}});
        if (target.route != Route::Health && daemon.cache_for_) {
            if (const char* if_none_match =
                    MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH)) {
                request->if_none_match = if_none_match;
                if (target.confirmed_from_memory()) {
                    if (auto etag = daemon.workers_->still_valid(target.cache_key(), if_none_match))
                        return daemon.respond(connection, *request, Answer{304, {}, HTML, std::move(*etag)});
                }
            }
        }
        return daemon.hand_over(connection, *request, std::move(target));
    }

    MHD_Result hand_over(MHD_Connection* connection, Request& request, Target target) {
        {
            std::lock_guard lock(workers_->mutex);
            if (!accepting_) return MHD_NO;
            if (workers_->queue.size() < workers_->queue_limit) {
                // Suspended before any worker can see the job, so its resume always
                // finds the connection suspended.
                MHD_suspend_connection(connection);
                request.job = std::make_shared<Job>(std::move(target), connection,
                                                    request.started + answer_within_ - ANSWER_MARGIN);
                workers_->queue.push_back(request.job);
                if (workers_->pending.empty()) workers_->watchdog_wake.notify_one();
                workers_->pending.push_back(request.job);
                workers_->wake.notify_one();
                return MHD_YES;
            }
            workers_->note_failure("Verification page unavailable: too many requests are waiting");
        }
        return respond(connection, request, standard_answer(503));
    }

    MHD_Result finish(MHD_Connection* connection, Request& request) {
        bool done;
        {
            std::lock_guard lock(workers_->mutex);
            done = request.job->done;
        }
        if (!done) return MHD_NO;  // cut by stop()
        const std::shared_ptr<Job> job = std::move(request.job);
        if (!job->answer.etag.empty() && !request.if_none_match.empty() &&
            matches_if_none_match(request.if_none_match, job->answer.etag))
            return respond(connection, request, Answer{304, {}, HTML, job->answer.etag});
        return respond(connection, request, job->answer);
    }

    static void completed(void* self, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
        auto* request = static_cast<Request*>(*context);
        if (!request) return;
        *context = nullptr;
        const auto& log = static_cast<Daemon*>(self)->access_log_;
        if (log) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - request->started);
            log(AccessRecord{request->arrived, request->client, request->method, request->path, request->status,
                             elapsed.count()});
        }
        delete request;
    }

    std::shared_ptr<Workers> workers_;
    std::function<void(const AccessRecord&)> access_log_;
    const std::chrono::milliseconds answer_within_;
    const unsigned cache_for_;
    const std::string cache_control_;
    MHD_Daemon* handle_ = nullptr;
    int port_ = 0;
    bool accepting_ = true;  // guarded by workers_->mutex
};

VerificationService::VerificationService(ServiceOptions options) : options_(std::move(options)), port_(options_.port) {
    if (options_.workers == 0) options_.workers = default_worker_count();
    if (options_.queue == 0) options_.queue = 8 * options_.workers;
}

VerificationService::~VerificationService() {
    stop();
    {
        // A serve() on another thread still reads this object until it returns.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return serving_ == 0; });
    }
    if (workers_) workers_->shut_down(WORKER_GRACE);
}

int VerificationService::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string VerificationService::address() const {
    const std::string& host = options_.host;
    const bool bracketed = host.find(':') != std::string::npos;
    return "http://" + (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port());
}

VerificationService::Failures VerificationService::failures() const {
    std::lock_guard lock(mutex_);
    if (!workers_) return {};
    std::lock_guard work_lock(workers_->mutex);
    return workers_->failures;
}

VerificationService::Load VerificationService::load() const {
    std::lock_guard lock(mutex_);
    if (!workers_) return {};
    std::lock_guard work_lock(workers_->mutex);
    return {workers_->busy, workers_->queue.size()};
}

void VerificationService::open_locked() {
    if (daemon_) return;
    if (!workers_) workers_ = Workers::start(options_);
    daemon_ = std::make_unique<Daemon>(options_, workers_, port_);
    {
        std::lock_guard work_lock(workers_->mutex);
        workers_->failures.since_open = 0;
    }
    // A port-0 service keeps the port it was first given, so a restart answers at
    // the same address.
    port_ = daemon_->port();
    ++openings_;
    opening_unserved_ = true;
}

void VerificationService::open() {
    std::lock_guard lock(mutex_);
    open_locked();
}

void VerificationService::serve() {
    std::unique_lock lock(mutex_);
    if (!daemon_) {
        if (opening_unserved_) {
            opening_unserved_ = false;  // stop() came first
            return;
        }
        open_locked();
    } else if (!opening_unserved_) {
        throw std::logic_error("the verification service is already serving");
    }
    opening_unserved_ = false;
    const unsigned long long opening = openings_;
    ++serving_;
    changed_.wait(lock, [&] { return !daemon_ || openings_ != opening; });
    --serving_;
    changed_.notify_all();
}

void VerificationService::stop() {
    std::lock_guard lock(mutex_);
    if (daemon_) {
        daemon_->close();
        daemon_.reset();
    }
    changed_.notify_all();
}

}  // namespace tarnvik::verify
