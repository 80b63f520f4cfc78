/*
 * Serves HTTP through libmicrohttpd on a socket opened here, routing each request to the first
 * handler whose serves() takes its path. The network thread checks the method and body size and
 * tries answer_at_once(); otherwise it suspends the connection and queues a Job. Worker threads
 * lease a pooled database connection, call answer() and resume the connection, while a watchdog
 * thread answers 503 for any job past its deadline. Workers::mutex guards the queue, the pending
 * list, each Job's done and cancelled flags and the failure counts; whoever sets done resumes the
 * connection, and the next handle() call sends the answer through respond().
 */
#include "verify/http_server.h"

#include "verify/connection_pool.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <thread>

namespace tarnvik::verify {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A pooled connection unused this long is checked again before a request gets it.
constexpr auto IDLE_CHECK = std::chrono::seconds(30);
// How long the server's destruction waits for workers still inside the database before it detaches
// them.
constexpr auto WORKER_GRACE = std::chrono::milliseconds(200);
// Time kept back from a request's bound for building and sending the answer.
constexpr auto ANSWER_MARGIN = std::chrono::milliseconds(150);
// The size of the parts a streamed body is handed to the connection in.
constexpr std::size_t STREAM_BLOCK = 32 * 1024;

// Sent with every answer.
constexpr std::pair<const char*, const char*> SAFE_HEADERS[] = {
    {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

// "Error" for any status this table does not list.
const char* reason_phrase(int status) {
    switch (status) {
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

const char* explanation(int status) {
    switch (status) {
    case 404: return "Nothing is found at this address.";
    case 405: return "This address does not accept that method.";
    case 413: return "The request is larger than this address accepts.";
    case 500: return "The request could not be answered because of a failure on the server.";
    case 503: return "The service cannot answer just now. Please try again in a moment.";
    default: return "The request could not be answered.";
    }
}

// The line is built whole, written with one insertion and flushed at once.
void report(const std::string& text) { std::cerr << text + "\n" << std::flush; }

// Lengths must match first; each byte goes to tolower as unsigned char, so a negative char never
// reaches it.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool has_field(const Fields& fields, std::string_view name) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return equal_ignoring_case(field.first, name); });
}

bool is_read(std::string_view method) { return method == "GET" || method == "HEAD"; }

// The client's IPv4 or IPv6 address as text, or "-" when the library gives none or the family is
// another.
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

// Only the first address getaddrinfo returns is tried; every failure is thrown as ListenError with
// its reason.
Listener open_listener(const std::string& host, int port) {
    const std::string where = "port " + std::to_string(port) + " on " + host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); error != 0)
        throw ListenError("cannot listen on " + where + ": " + ::gai_strerror(error));
    // Frees the address list on every way out, the throws below included.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    // Non-blocking and close-on-exec are set in the same call that creates the socket.
    const int listening = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0) throw ListenError("cannot listen on " + where + ": " + std::strerror(errno));
    // A restart may bind again while old connections linger in TIME_WAIT; without
    // SO_REUSEPORT a port that another listener holds still refuses the bind.
    const int yes = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // errno is saved before close() can change it; EADDRINUSE gets a message of its own.
    if (::bind(listening, found->ai_addr, found->ai_addrlen) != 0 || ::listen(listening, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(listening);
        if (error == EADDRINUSE) throw ListenError(where + " is already in use");
        throw ListenError("cannot listen on " + where + ": " + std::strerror(error));
    }
    // Read back so that a request for port 0 learns the port the system chose; the family decides
    // which structure holds it.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &length);
    const int bound_port = bound.ss_family == AF_INET6
                               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                               : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return {listening, bound_port};
}

// The path and the query reach the server as sent; what is decoded is decided here.
size_t keep_escapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// Headers are copied as the library gives them; a null key or value becomes "".
MHD_Result add_field(void* fields, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Fields*>(fields)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// Names and values are decoded here, since keep_escapes left them as sent.
MHD_Result add_query_field(void* fields, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Fields*>(fields)->emplace_back(percent_decoded(key ? key : ""), percent_decoded(value ? value : ""));
    return MHD_YES;
}

// A streamed body: what the handler built whole, then its parts.
struct Stream {
    std::string part;
    std::size_t sent = 0;
    std::function<std::optional<std::string>()> next_part;
};

// Hands out the current part in slices of at most `max` bytes; when a part is used up it asks
// next_part() for another, looping past empty parts. Nothing from next_part() ends the stream, an
// exception ends it with an error. Example: a 70000-byte part with max 32768 goes out as 32768,
// 32768 and 4464 bytes.
ssize_t read_stream(void* cls, uint64_t, char* buffer, size_t max) {
    auto& stream = *static_cast<Stream*>(cls);
    while (stream.sent == stream.part.size()) {
        std::optional<std::string> next;
        try {
            next = stream.next_part();
        } catch (const std::exception& error) {
            report(std::string("Verification page failed while sending: ") + error.what());
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        if (!next) return MHD_CONTENT_READER_END_OF_STREAM;
        stream.part = std::move(*next);
        stream.sent = 0;
    }
    const std::size_t count = std::min(max, stream.part.size() - stream.sent);
    std::memcpy(buffer, stream.part.data() + stream.sent, count);
    stream.sent += count;
    return static_cast<ssize_t>(count);
}

void free_stream(void* cls) { delete static_cast<Stream*>(cls); }
void free_body(void* cls) { delete static_cast<std::string*>(cls); }

// The body string or Stream passes to the response and is freed by its callback; when the library
// returns null it is deleted here and null is returned to the caller.
MHD_Response* response_for(HttpResponse& answer) {
    if (answer.next_part) {
        auto* stream = new Stream{std::move(answer.body), 0, std::move(answer.next_part)};
        MHD_Response* response =
            MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, STREAM_BLOCK, &read_stream, stream, &free_stream);
        if (!response) delete stream;
        return response;
    }
    // The length is zero, so nothing is read through the null pointer.
    if (answer.body.empty()) return MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    auto* body = new std::string(std::move(answer.body));
    MHD_Response* response =
        MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), &free_body, body);
    if (!response) delete body;
    return response;
}

}  // namespace

// A linear scan in received order, so a repeated header gives its first value.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equal_ignoring_case(key, name)) return value;
    return std::nullopt;
}

// Names compare exactly, case included, against the decoded name.
std::optional<std::string_view> HttpRequest::query_value(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name) return value;
    return std::nullopt;
}

// The title and heading both read e.g. "503 Service Unavailable", followed by the explanation; the
// content type stays the HTML default.
HttpResponse standard_error(int status) {
    const std::string heading = std::to_string(status) + " " + reason_phrase(status);
    HttpResponse response;
    response.status = status;
    response.body = "<!doctype html>\n<html>\n<head>\n<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
                    "<title>" + heading + "</title>\n</head>\n<body>\n<h1>" + heading + "</h1>\n<p>" +
                    explanation(status) + "</p>\n</body>\n</html>\n";
    return response;
}

HttpResponse Handler::failure(int status) const { return standard_error(status); }

// The same bytes always give the same tag, so a page rebuilt identically keeps its ETag across
// requests and restarts.
std::string etag_of(std::string_view body) {
    // 64-bit FNV-1a
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char text[24];
    // Two quotes, sixteen hex digits and the terminator use 19 of the 24 bytes.
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// Each comma-separated item is trimmed of blanks and tabs; "*" matches any tag, and a "W/" prefix
// is dropped so the weak and strong forms of a tag both match. An empty header matches nothing.
// Example: `W/"ab", "cd"` against `"cd"` matches on the second item.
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

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A '%' is decoded only with two hex digits after it: "a%41b" gives "aAb", while "%zz" or a "%4"
// at the very end stays as written.
std::string percent_decoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // Any byte value, NUL included, can come out of an escape.
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

namespace {

// The database work of one request, handed from the network thread to a worker.
struct Job {
    // The request is moved in whole, so the worker never reads the network thread's data.
    Job(std::shared_ptr<Handler> handler, HttpRequest request, MHD_Connection* connection)
        : handler(std::move(handler)), request(std::move(request)), connection(connection) {}
    const std::shared_ptr<Handler> handler;
    const HttpRequest request;  // its deadline: the answer is sent by then, if need be as 503
    // Suspended by hand_over until done or cancelled is set and it is resumed.
    MHD_Connection* connection;
    // Guarded by Workers::mutex. Exactly one of them becomes true, and whoever sets
    // it resumes the suspended connection.
    bool done = false;
    // Set by Daemon::close(); a worker skips such a job in the queue and drops its answer if it
    // was already working on it.
    bool cancelled = false;
    // Filled by the worker or the watchdog, whichever sets done, and moved out by finish().
    HttpResponse answer;
};

}  // namespace

// The worker threads and the database connections they share. The threads hold it
// too, so a worker still inside the database when the server goes away ends on
// its own.
struct HttpServer::Workers {
    // One pooled connection per worker; without an opener the pool opens connections with
    // db::get_db.
    explicit Workers(const ServerOptions& options)
        : pool(options.workers, options.opener ? options.opener : ConnectionPool::Opener(db::get_db), IDLE_CHECK),
          queue_limit(options.queue) {}

    // Each thread keeps a shared_ptr to the Workers. `live` is set before any thread starts, so
    // shut_down cannot see zero before they have run.
    static std::shared_ptr<Workers> start(const ServerOptions& options) {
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
        // Woken by hand_over when pending was empty, by shut_down, or by the front job's deadline;
        // an early wake only checks the front again.
        std::unique_lock lock(mutex);
        while (!quit) {
            // Every request has the same bound, so the oldest waits longest.
            if (pending.empty()) watchdog_wake.wait(lock);
            else watchdog_wake.wait_until(lock, pending.front()->request.deadline);
            const auto now = SteadyClock::now();
            // Expired jobs leave both the queue and pending, so no worker takes them later; one a
            // worker is already answering keeps running, and run() drops its answer because done
            // is set.
            while (!pending.empty() && pending.front()->request.deadline <= now) {
                const std::shared_ptr<Job> job = pending.front();
                pending.erase(pending.begin());
                std::erase(queue, job);
                job->done = true;
                job->answer = job->handler->failure(503);
                const std::string failure = "Verification page unavailable: the database did not answer in time";
                report(failure);
                note_failure(failure);
                // Called under the mutex; the network thread then calls handle(), and finish()
                // finds done.
                MHD_resume_connection(job->connection);
            }
        }
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            // quit is checked before the queue, so no queued job is started once shutdown begins.
            wake.wait(lock, [this] { return quit || !queue.empty(); });
            if (quit) break;
            const std::shared_ptr<Job> job = std::move(queue.front());
            queue.pop_front();
            // A job cut by close() is dropped without touching the database.
            if (job->cancelled) continue;
            ++busy;
            // The lock is released for the database work so the network thread and the watchdog
            // can go on; busy counts workers in that state for load().
            lock.unlock();
            std::string failure;
            HttpResponse answer = answer_for(*job, failure);
            lock.lock();
            --busy;
            if (!failure.empty()) note_failure(std::move(failure));
            // The watchdog or close() got there first; the late answer is discarded and the
            // connection is not resumed a second time.
            if (job->cancelled || job->done) continue;
            job->answer = std::move(answer);
            job->done = true;
            // Taken out of pending so the watchdog never times out an answered job.
            std::erase(pending, job);
            MHD_resume_connection(job->connection);
        }
        // shut_down waits on `ended` for live to reach zero.
        --live;
        ended.notify_all();
    }

    // A failure is reported and its reason left in `failure`.
    HttpResponse answer_for(const Job& job, std::string& failure) {
        // Every failure becomes the handler's failure page: no connection in time is 503, a
        // database error 503 when it lost the connection and 500 otherwise, any other exception
        // 500.
        try {
            return answer_from_database(job);
        } catch (const DatabaseUnavailable& error) {
            failure = std::string("Verification page unavailable: no database connection: ") + error.what();
            report(failure);
            return job.handler->failure(503);
        } catch (const db::DbError& error) {
            failure = std::string("Verification page failed: ") + error.what();
            report(failure);
            return job.handler->failure(is_connection_failure(error) ? 503 : 500);
        } catch (const std::exception& error) {
            failure = std::string("Verification page failed: ") + error.what();
            report(failure);
            return job.handler->failure(500);
        }
    }

    // Called with `mutex` held.
    void note_failure(std::string reason) {
        // since_open is reset by open_locked() at each opening; last_time is wall-clock time for
        // reports.
        ++failures.since_open;
        failures.last_time = std::chrono::system_clock::now();
        failures.last_reason = std::move(reason);
    }

    // A connection in steady use is lent unchecked, so its link may have been lost
    // since its last request (a server restart loses them all): then the request is
    // tried once more, on a connection that is checked or new, within its bound.
    HttpResponse answer_from_database(const Job& job) {
        const auto deadline = job.request.deadline;
        // At most two tries: the loop repeats only after a connection failure on the first try
        // with time left. Example: with the deadline 1850 ms after the start, a first lease that
        // fails at 400 ms leaves the second acquire a wait of about 1450 ms.
        for (bool retried = false;; retried = true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            // A deadline already past becomes a zero wait instead of a negative one.
            ConnectionPool::Lease lease = pool.acquire(std::max(left, std::chrono::milliseconds(0)));
            try {
                return job.handler->answer(job.request, *lease);
            } catch (const db::DbError& error) {
                if (!is_connection_failure(error)) throw;
                // The failed connection is not given back, and the idle ones are checked before
                // they are next lent, since the same cause may have cut them too.
                lease.discard();
                pool.suspect_idle();
                // A second failure, or one with no time left, goes up to answer_for and becomes
                // 503.
                if (retried || SteadyClock::now() >= deadline) throw;
            }
        }
    }

    // Ends the threads; waits up to `grace` for those inside the database.
    void shut_down(std::chrono::milliseconds grace) {
        // quit is set under the lock so no worker or watchdog misses it between its check and its
        // wait.
        std::unique_lock lock(mutex);
        quit = true;
        wake.notify_all();
        watchdog_wake.notify_all();
        lock.unlock();
        // The watchdog waits only on its condition variable, so it ends as soon as it is woken.
        if (watchdog.joinable()) watchdog.join();
        lock.lock();
        // Workers stuck inside the database may not return within grace; they are detached
        // instead, and their own shared_ptr keeps this object alive until each ends.
        const bool all_ended = ended.wait_for(lock, grace, [this] { return live == 0; });
        lock.unlock();
        for (std::thread& thread : threads) {
            if (all_ended) thread.join();
            else thread.detach();
        }
    }

    ConnectionPool pool;
    const std::size_t queue_limit;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::condition_variable watchdog_wake;
    // Jobs waiting for a worker, in arrival order; each of them is also in pending.
    std::deque<std::shared_ptr<Job>> queue;
    // Jobs whose connection is suspended: queued or being answered, oldest first.
    std::vector<std::shared_ptr<Job>> pending;
    std::thread watchdog;
    // Workers inside answer_for now, reported by load().
    std::size_t busy = 0;
    HttpServer::Failures failures;
    // Worker threads that have not yet left run().
    unsigned live = 0;
    bool quit = false;
    std::vector<std::thread> threads;
};

// One opening of the listener: the server library's daemon over our socket.
class HttpServer::Daemon {
public:
    // handlers_ refers to the server's own list, which outlives the daemon; the cache options are
    // kept as given, and the Cache-Control text is built once here.
    Daemon(const ServerOptions& options, const std::vector<std::shared_ptr<Handler>>& handlers,
           std::shared_ptr<Workers> workers, int port)
        : handlers_(handlers),
          workers_(std::move(workers)),
          access_log_(options.access_log),
          answer_within_(options.answer_within),
          cache_for_(options.cache_seconds),
          cache_control_("max-age=" + std::to_string(options.cache_seconds)) {
        const Listener listener = open_listener(options.host, port);
        port_ = listener.port;
        // Suspend and resume serve hand_over; the library's own thread polls with epoll and calls
        // handle() and completed() with this Daemon, and keep_escapes leaves paths and queries
        // escaped.
        handle_ = MHD_start_daemon(
            MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
            &Daemon::handle, this, MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listener.socket),
            MHD_OPTION_CONNECTION_LIMIT, options.max_connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            options.max_connections_per_address, MHD_OPTION_CONNECTION_TIMEOUT, options.idle_timeout_seconds,
            MHD_OPTION_NOTIFY_COMPLETED, &Daemon::completed, this, MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes,
            nullptr, MHD_OPTION_END);
        // The library did not take the socket, so it is closed here.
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
        // A second call does nothing; the destructor calls it again after stop().
        if (!handle_) return;
        // Quiescing hands the listening socket back to the caller, so it is closed here once the
        // daemon has stopped.
        const MHD_socket listening = MHD_quiesce_daemon(handle_);
        {
            std::lock_guard lock(workers_->mutex);
            // Cleared under the mutex so no hand_over queues a job after pending is emptied.
            accepting_ = false;
            for (const auto& job : workers_->pending) {
                job->cancelled = true;
                // Resumed so the library calls handle() again; finish() finds done false and
                // returns MHD_NO, which closes the connection.
                MHD_resume_connection(job->connection);
            }
            workers_->pending.clear();
            // Every queued job is also in pending, so this empties the queue.
            std::erase_if(workers_->queue, [](const auto& job) { return job->cancelled; });
        }
        MHD_stop_daemon(handle_);
        handle_ = nullptr;
        if (listening != MHD_INVALID_SOCKET) ::close(listening);
    }

private:
    // One request's state, held in the library's context pointer from the first handle() call
    // until completed() deletes it.
    struct Request {
        SteadyClock::time_point started;
        std::chrono::system_clock::time_point arrived;
        std::string method;
        std::string path;
        std::string client;
        std::shared_ptr<Handler> handler;  // none: nobody serves the path
        std::string body;
        bool body_too_large = false;
        // 0 until respond() sends an answer; the access log reports it as it stands.
        int status = 0;
        bool answered = false;
        // Read only while caching is on.
        std::string if_none_match;
        // Set while the job is queued or being answered; finish() moves it out.
        std::shared_ptr<Job> job;
    };

    // Handlers are asked in registration order, and the first that serves the path wins.
    std::shared_ptr<Handler> handler_for(std::string_view path) const {
        for (const auto& handler : handlers_)
            if (handler->serves(path)) return handler;
        return nullptr;
    }

    MHD_Result respond(MHD_Connection* connection, Request& request, HttpResponse answer,
                       std::string_view allow = {}) const {
        // A streamed body has no whole bytes to hash, so it is kept only with an etag of its own.
        // Example: a streamed page with may_be_kept, no etag and cache_seconds 60 still goes out
        // no-store.
        const bool kept = cache_for_ != 0 && answer.may_be_kept && (answer.status == 304 || !answer.next_part ||
                                                                     !answer.etag.empty());
        if (kept && answer.etag.empty()) answer.etag = etag_of(answer.body);
        // A matching If-None-Match turns the page into a 304 without a body; a handler's own 304
        // is left as it is.
        if (kept && answer.status != 304 && !request.if_none_match.empty() &&
            matches_if_none_match(request.if_none_match, answer.etag)) {
            answer.status = 304;
            answer.body.clear();
            answer.next_part = nullptr;
        }
        const int status = answer.status;
        MHD_Response* response = response_for(answer);
        if (!response) return MHD_NO;
        // A 304 carries no Content-Type.
        if (status != 304) MHD_add_response_header(response, "Content-Type", answer.content_type.c_str());
        for (const auto& [name, value] : SAFE_HEADERS) MHD_add_response_header(response, name, value);
        if (kept) MHD_add_response_header(response, "ETag", answer.etag.c_str());
        // The server adds no Cache-Control of its own when the handler gives one, so the handler's
        // replaces it.
        if (!has_field(answer.headers, "Cache-Control"))
            MHD_add_response_header(response, "Cache-Control", kept ? cache_control_.c_str() : "no-store");
        if (status == 405 && !allow.empty()) MHD_add_response_header(response, "Allow", std::string(allow).c_str());
        // A 503 asks clients to try again after one second.
        if (status == 503) MHD_add_response_header(response, "Retry-After", "1");
        for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
        // The queued response is held by the library, so this reference is released at once.
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
        MHD_destroy_response(response);
        // Recorded for the access log.
        request.status = status;
        request.answered = true;
        return queued;
    }

    static MHD_Result handle(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* upload_data, size_t* upload_size, void** context) {
        auto& daemon = *static_cast<Daemon*>(self);
        auto* request = static_cast<Request*>(*context);
        // The first call for a request has only its headers: it sets up the Request and returns.
        // The library calls again with body data and once more with upload_size 0 when the request
        // is complete.
        if (!request) {
            request = new Request;
            request->started = SteadyClock::now();
            request->arrived = std::chrono::system_clock::now();
            request->method = method;
            request->path = url;
            if (daemon.access_log_) request->client = client_address(connection);
            request->handler = daemon.handler_for(request->path);
            *context = request;
            // A method nobody answers is refused before its body is read; answering
            // this early makes the server close the connection afterwards.
            if (!is_read(request->method)) {
                // No handler or a method it does not list is refused here, before any body is
                // read.
                if (!request->handler) return daemon.respond(connection, *request, standard_error(404));
                const std::string_view allowed = request->handler->allowed_methods();
                if (!method_listed(allowed, request->method))
                    return daemon.respond(connection, *request, standard_error(405), allowed);
            }
            // Anything else is answered once the whole request is in, so that the
            // connection can be kept alive.
            return MHD_YES;
        }
        // Body data, or calls after an early answer: a permitted body is kept up to
        // max_body_bytes(), and once over the limit body_too_large is set and later data is
        // dropped. Example: limit 1000 with chunks of 600 and 500 keeps 600 bytes, then answers
        // 413.
        if (*upload_size != 0 || request->answered) {
            if (*upload_size != 0 && !request->answered && !is_read(request->method) && request->handler) {
                const std::size_t limit = request->handler->max_body_bytes();
                if (request->body.size() + *upload_size > limit) request->body_too_large = true;
                else request->body.append(upload_data, *upload_size);
            }
            *upload_size = 0;  // a body nobody asked for is dropped
            return MHD_YES;
        }
        // A resumed connection comes back here with its job set.
        if (request->job) return daemon.finish(connection, *request);

        if (!request->handler) return daemon.respond(connection, *request, standard_error(404));
        if (!is_read(request->method)) {
            if (request->body_too_large) return daemon.respond(connection, *request, standard_error(413));
        } else {
            // GET and HEAD were not checked on the first call, so their 405 is sent here.
            const std::string_view allowed = request->handler->allowed_methods();
            if (!method_listed(allowed, request->method))
                return daemon.respond(connection, *request, standard_error(405), allowed);
        }
        if (daemon.cache_for_) {
            if (const char* if_none_match =
                    MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH))
                request->if_none_match = if_none_match;
        }
        HttpRequest asked;
        asked.method = request->method;
        asked.path = request->path;
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &add_query_field, &asked.query);
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &add_field, &asked.headers);
        asked.body = std::move(request->body);
        // Example: answer_within 2000 ms gives a deadline 1850 ms after the first call.
        asked.deadline = request->started + daemon.answer_within_ - ANSWER_MARGIN;
        std::optional<HttpResponse> at_once;
        try {
            // An exception here is answered 500 at once, without going through the queue.
            at_once = request->handler->answer_at_once(asked);
        } catch (const std::exception& error) {
            report(std::string("Verification page failed: ") + error.what());
            at_once = request->handler->failure(500);
        }
        if (at_once) return daemon.respond(connection, *request, std::move(*at_once));
        return daemon.hand_over(connection, *request, std::move(asked));
    }

    // Whether `method` is one of the comma-separated list.
    static bool method_listed(std::string_view list, std::string_view method) {
        while (!list.empty()) {
            const auto comma = list.find(',');
            std::string_view item = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
            if (item == method) return true;
        }
        return false;
    }

    MHD_Result hand_over(MHD_Connection* connection, Request& request, HttpRequest asked) {
        {
            std::lock_guard lock(workers_->mutex);
            // The server is stopping: MHD_NO makes the library close the connection.
            if (!accepting_) return MHD_NO;
            // The bound counts only jobs no worker has taken yet.
            if (workers_->queue.size() < workers_->queue_limit) {
                // Suspended before any worker can see the job, so its resume always
                // finds the connection suspended.
                MHD_suspend_connection(connection);
                request.job = std::make_shared<Job>(request.handler, std::move(asked), connection);
                workers_->queue.push_back(request.job);
                // The watchdog waits without a deadline only while pending is empty; otherwise it
                // already waits for an earlier deadline, since every request has the same bound.
                if (workers_->pending.empty()) workers_->watchdog_wake.notify_one();
                workers_->pending.push_back(request.job);
                workers_->wake.notify_one();
                return MHD_YES;
            }
            // Counted as a failure, as a timeout or a database error is.
            workers_->note_failure("Verification page unavailable: too many requests are waiting");
        }
        // Said the same way on every route: the service is full, whatever was asked.
        return respond(connection, request, standard_error(503));
    }

    MHD_Result finish(MHD_Connection* connection, Request& request) {
        bool done;
        {
            std::lock_guard lock(workers_->mutex);
            done = request.job->done;
        }
        if (!done) return MHD_NO;  // cut by stop()
        // The Job is freed once the worker, if it still holds it, lets go too.
        const std::shared_ptr<Job> job = std::move(request.job);
        return respond(connection, request, std::move(job->answer));
    }

    // Called by the library once each request ends; the context is cleared so a later call finds
    // nothing to delete.
    static void completed(void* self, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
        auto* request = static_cast<Request*>(*context);
        if (!request) return;
        *context = nullptr;
        const auto& log = static_cast<Daemon*>(self)->access_log_;
        if (log) {
            // Elapsed time in microseconds since the first handle() call.
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - request->started);
            log(AccessRecord{request->arrived, request->client, request->method, request->path, request->status,
                             elapsed.count()});
        }
        delete request;
    }

    const std::vector<std::shared_ptr<Handler>>& handlers_;
    std::shared_ptr<Workers> workers_;
    std::function<void(const AccessRecord&)> access_log_;
    const std::chrono::milliseconds answer_within_;
    const unsigned cache_for_;
    const std::string cache_control_;
    MHD_Daemon* handle_ = nullptr;
    int port_ = 0;
    bool accepting_ = true;  // guarded by workers_->mutex
};

// Nothing is opened here; port_ starts as the requested port, which may be 0.
HttpServer::HttpServer(ServerOptions options, std::vector<std::shared_ptr<Handler>> handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)), port_(options_.port) {}

// The daemon is closed and every serve() has returned before the workers end, so no worker resumes
// a connection of a stopped daemon.
HttpServer::~HttpServer() {
    stop();
    {
        // A serve() on another thread still reads this object until it returns.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return serving_ == 0; });
    }
    if (workers_) workers_->shut_down(WORKER_GRACE);
}

int HttpServer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

// mutex_ is taken before the workers' mutex, as in load(); before the first opening the counts are
// empty.
HttpServer::Failures HttpServer::failures() const {
    std::lock_guard lock(mutex_);
    if (!workers_) return {};
    std::lock_guard work_lock(workers_->mutex);
    return workers_->failures;
}

HttpServer::Load HttpServer::load() const {
    std::lock_guard lock(mutex_);
    if (!workers_) return {};
    std::lock_guard work_lock(workers_->mutex);
    return {workers_->busy, workers_->queue.size()};
}

// Called with mutex_ held. The workers and their pool start at the first opening and serve every
// later one; a Daemon constructor that throws leaves daemon_, port_ and the counts unchanged.
void HttpServer::open_locked() {
    if (daemon_) return;
    if (!workers_) workers_ = Workers::start(options_);
    daemon_ = std::make_unique<Daemon>(options_, handlers_, workers_, port_);
    {
        std::lock_guard work_lock(workers_->mutex);
        workers_->failures.since_open = 0;
    }
    // A port-0 server keeps the port it was first given, so a restart answers at
    // the same address.
    port_ = daemon_->port();
    ++openings_;
    // Lets one serve() take this opening instead of making its own.
    opening_unserved_ = true;
}

void HttpServer::open() {
    std::lock_guard lock(mutex_);
    open_locked();
}

// Opens when nothing is open, then blocks until stop() or a later opening. After open() then
// stop(), a serve() returns at once; a second serve() on an opening already served throws.
void HttpServer::serve() {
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
    // Returns once the daemon is gone or a later opening has replaced the one this call served.
    changed_.wait(lock, [&] { return !daemon_ || openings_ != opening; });
    --serving_;
    // Lets the destructor see serving_ reach zero.
    changed_.notify_all();
}

void HttpServer::stop() {
    std::lock_guard lock(mutex_);
    if (daemon_) {
        // Closing cuts every pending request before the daemon is destroyed, so its destructor's
        // close() finds nothing left to do.
        daemon_->close();
        daemon_.reset();
    }
    changed_.notify_all();
}

}  // namespace tarnvik::verify
