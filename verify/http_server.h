#pragma once

#include "common/db/connection.h"
#include "verify/http_handler.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnvik::verify {

// The listener could not be opened; what() tells why, e.g. that the port is taken.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One request as the access log shows it.
struct AccessRecord {
    std::chrono::system_clock::time_point arrived;
    std::string client;  // the client's address
    std::string method;
    std::string path;    // as received, without the query
    int status = 0;      // 0: the connection ended before an answer
    long long microseconds = 0;
};

struct ServerOptions {
    std::string host;
    int port = 0;                    // 0: a free port, chosen when the listener first opens
    unsigned workers = 4;            // threads that answer from the database
    unsigned queue = 32;             // requests that may wait for a worker
    unsigned max_connections = 512;
    unsigned max_connections_per_address = 64;
    unsigned idle_timeout_seconds = 10;
    // Every request is answered within this, if need be with 503.
    std::chrono::milliseconds answer_within = std::chrono::milliseconds(2000);
    // How long a cache may keep an answer that a handler marks so; 0: no-store.
    unsigned cache_seconds = 0;
    // Opens the database connections of the pool; empty: db::get_db.
    std::function<std::unique_ptr<db::Connection>()> opener;
    // Called once per request, on the network thread: keep it short, and do not call
    // back into the server from it.
    std::function<void(const AccessRecord&)> access_log = {};
};

// The HTTP server under the verification service's handlers. Connections are read and
// written by one network thread; the database work of a request goes to a fixed pool of
// workers through a bounded queue, and a request that finds the queue full is answered
// 503 at once. What the server does for every handler: the method check (405 with
// Allow), the bound (503 with Retry-After: 1 when the database did not answer in time),
// the security headers, and the caching headers with 304 for an If-None-Match that names
// the answer's ETag. Created not listening; a stopped server can be opened again.
class HttpServer {
public:
    // The handlers are asked in the order given.
    HttpServer(ServerOptions options, std::vector<std::shared_ptr<Handler>> handlers);
    // Stops; waits a moment for workers still inside the database, then leaves
    // them to end by themselves.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listener and starts answering. Throws ListenError. Does nothing
    // while the server is open.
    void open();
    // Blocks until stop(); opens first when open() was not called. Returns at once
    // when stop() came between open() and serve().
    void serve();
    // Closes the listener and every connection, cutting requests in flight, and
    // returns without waiting for the database.
    void stop();

    // The port in use (0 until a port-0 server first opens); kept for later openings.
    int port() const;

    struct Load {
        std::size_t busy = 0;    // workers answering a request
        std::size_t queued = 0;  // requests waiting for a worker
    };
    Load load() const;

    // Requests answered with a failure (500, or 503 when no database connection came,
    // the database did not answer in time or too many requests waited) since the server
    // last opened, and the last failure's time and reason, kept across openings.
    struct Failures {
        std::size_t since_open = 0;
        std::chrono::system_clock::time_point last_time{};
        std::string last_reason;  // empty: none yet
    };
    Failures failures() const;

private:
    struct Workers;
    class Daemon;
    void open_locked();

    const ServerOptions options_;
    const std::vector<std::shared_ptr<Handler>> handlers_;
    std::shared_ptr<Workers> workers_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<Daemon> daemon_;
    int port_;
    unsigned long long openings_ = 0;
    bool opening_unserved_ = false;  // open() came and no serve() has taken that opening
    int serving_ = 0;                // serve() calls under way
};

}  // namespace tarnvik::verify
