#pragma once

#include "common/db/connection.h"
#include "common/site_settings.h"
#include "verify/http_server.h"
#include "verify/record_lookup.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tarnvik::verify {

// A database connection as the service uses it: the verification service's settings,
// and no connect, read or statement that waits longer than the service's answer may.
std::unique_ptr<db::Connection> open_bounded_connection();
// The same with other settings.
std::unique_ptr<db::Connection> open_bounded_connection(db::ConnectionSettings settings);

// "2026-05-01T10:11:12.345678Z 192.0.2.7 GET /request/0b7f5a52 200 812": the token
// (whatever follows "/request/") cut to its first 8 characters, and any byte that
// is not printable ASCII written as %XX, so a request can neither leak a whole
// token nor forge a line.
std::string access_log_line(const AccessRecord& record);

// 2 × the processor cores, at least 4.
unsigned default_worker_count();

struct ServiceOptions {
    std::string host = DEFAULT_LISTEN_HOST;  // an IPv4 or IPv6 address, or a name
    int port = DEFAULT_LISTEN_PORT;          // 0: a free port, chosen when the listener first opens
    unsigned workers = 0;            // threads that answer from the database; 0: default_worker_count()
    unsigned queue = 0;              // requests that may wait for a worker; 0: 8 × workers
    unsigned max_connections = 512;
    unsigned max_connections_per_address = 64;
    unsigned idle_timeout_seconds = 10;
    // Every request is answered within this, if need be with 503.
    std::chrono::milliseconds answer_within = std::chrono::milliseconds(2000);
    // How long a cache may keep a record's page (200), the withdrawn page (410) or a
    // pallet's page (200). An If-None-Match gets 304 only when it names the page as it
    // is now: read from the database, or for a record's page read within the last
    // second (CONFIRMED_FROM_MEMORY_FOR). 0: no-store.
    unsigned cache_seconds = DEFAULT_CACHE_SECONDS;
    // What a pallet's page links its boxes to, as their labels' QR codes carry it.
    std::string public_url = DEFAULT_PUBLIC_URL;
    // The company a pallet's page names when the pallet keeps no name of its own.
    std::string company_name = {};
    // The site's GLN ([gs1] gln): where its traceability events happen; empty: they name no place.
    std::string site_gln = {};
    // Opens the database connections; empty: open_bounded_connection.
    std::function<std::unique_ptr<db::Connection>()> opener = {};
    // Called once per request, on the service's network thread: keep it short, and
    // do not call back into the service from it.
    std::function<void(const AccessRecord&)> access_log = {};
};

// The HTTP service that answers "/request/<token>", "/01/<gtin>/10/<batch>/21/<serial>",
// "/00/<sscc>" (a pallet), "/epcis/..." (traceability events) and "/healthz": the HTTP server with one handler per route.
// Created not listening; a stopped service can be opened again.
class VerificationService {
public:
    using Load = HttpServer::Load;
    using Failures = HttpServer::Failures;

    explicit VerificationService(ServiceOptions options = {});

    // Opens the listener and starts answering. Throws ListenError. Does nothing
    // while the service is open.
    void open() { server_->open(); }
    // Blocks until stop(); opens first when open() was not called. Returns at once
    // when stop() came between open() and serve().
    void serve() { server_->serve(); }
    // Closes the listener and every connection, cutting requests in flight, and
    // returns without waiting for the database.
    void stop() { server_->stop(); }

    // The port in use (0 until a port-0 service first opens); kept for later openings.
    int port() const { return server_->port(); }
    // "http://127.0.0.1:5000", "http://[::1]:5000"
    std::string address() const;
    const ServiceOptions& options() const { return options_; }

    // Workers answering a request, requests waiting for one.
    Load load() const { return server_->load(); }
    // Requests answered with a failure (500, or 503 when no database connection
    // came, the database did not answer in time or too many requests waited) since the service last opened, and the last
    // failure's time and reason, kept across openings.
    Failures failures() const { return server_->failures(); }

private:
    ServiceOptions options_;
    // Stopped, and waits a moment for workers still inside the database, when the
    // service goes away.
    std::unique_ptr<HttpServer> server_;
};

}  // namespace tarnvik::verify
