#pragma once

#include "common/db/connection.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvik::verify {

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* HTML_CONTENT = "text/html; charset=utf-8";
constexpr const char* TEXT_CONTENT = "text/plain; charset=utf-8";

// One request as a handler sees it, whole: it is copied off the connection before a
// worker gets it, so a handler may keep any part of it.
struct HttpRequest {
    std::string method;  // "GET", "HEAD", "POST", ...
    std::string path;    // as received: without the query, percent-escapes not decoded
    Fields query;        // names and values percent-decoded, '+' read as a blank as forms
                         // send it (a '+' itself comes as %2B), in order; a name
                         // without "=" has the value ""
    Fields headers;      // as received, in order
    std::string body;    // read only up to the handler's max_body_bytes(), else empty
    // When the answer must be ready: the server answers 503 in the handler's place after
    // that, and drops whatever the handler answers later.
    std::chrono::steady_clock::time_point deadline;

    // The first header or query value of that name (headers without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;
    std::optional<std::string_view> query_value(std::string_view name) const;
};

// A handler's answer.
struct HttpResponse {
    int status = 200;
    std::string content_type = HTML_CONTENT;
    // Sent as given, after the server's own (the security headers every answer carries,
    // Cache-Control, ETag); a Cache-Control here replaces the server's.
    Fields headers;
    // The body, built whole; it is handed to the connection without a copy.
    std::string body;
    // For a long answer: when set, the body is sent in parts (chunked) as this returns
    // them, after `body`, until it returns nothing. It is called on the server's network
    // thread, so it must never wait (on the database or anything else): read everything
    // first, and format as it goes.
    std::function<std::optional<std::string>()> next_part;
    // A page that a cache may keep for the service's cache_seconds. The server then sends
    // an ETag (`etag`, or a hash of `body` when that is empty) with `Cache-Control:
    // max-age`, and answers 304 to an If-None-Match that names it. Otherwise, and with
    // cache_seconds 0, it sends `Cache-Control: no-store`.
    bool may_be_kept = false;
    std::string etag;  // with its quotes: "\"1b2c...\""
};

// The pages at one kind of address: the record page, the GS1 Digital Link, a pallet's
// page, an EPCIS query interface. The server finds the first registered handler whose
// serves() takes the path; none, and the answer is 404. It then checks the method against
// allowed_methods() (405 with `Allow` at once, before any body is read), reads the body
// up to max_body_bytes(), and asks answer_at_once() on its network thread. Without an
// answer there, the request goes through the bounded queue to a worker, which calls
// answer() with a database connection of the pool.
//
// Every request gets its answer within the service's bound: a handler that is still
// inside answer() at request.deadline is answered for with failure(503). A handler is
// called from several workers at once, so what it keeps between requests needs its own
// lock. A new route is a handler in a file of its own, added to the list that
// VerificationService's constructor (verification_service.cpp) gives the server.
class Handler {
public:
    virtual ~Handler() = default;

    // Whether the path (as received, without the query) is this handler's to answer.
    virtual bool serves(std::string_view path) const = 0;

    // The methods answered at its paths, as the Allow header lists them.
    virtual std::string_view allowed_methods() const { return "GET, HEAD"; }

    // How much of a request's body is read; a longer body gets 413. A GET or HEAD body
    // is never read.
    virtual std::size_t max_body_bytes() const { return 0; }

    // An answer that needs no database (a malformed address, a page confirmed from
    // memory), or nothing to go on to answer(). Must not wait.
    virtual std::optional<HttpResponse> answer_at_once(const HttpRequest&) { return std::nullopt; }

    // The answer from the database. A db::DbError that lost the connection is tried once
    // more on another connection within the bound, then answered failure(503); another
    // db::DbError or exception is answered failure(500). The connection runs in
    // autocommit and goes back to the pool afterwards: leave no transaction open.
    virtual HttpResponse answer(const HttpRequest& request, db::Connection& connection) = 0;

    // The answer when the database cannot be had, fails or does not answer in time (503)
    // or the handler failed (500). Never kept by a cache. (A request that finds the
    // queue full gets the server's own 503 page on every route.)
    virtual HttpResponse failure(int status) const;
};

// The plain HTML error page with the status and its reason ("503 Service Unavailable").
HttpResponse standard_error(int status);

// A strong validator of the bytes of a page: "\"<16 hex digits>\"".
std::string etag_of(std::string_view body);

// Whether an If-None-Match header names `etag`: "*", or a list of tags, weak or strong.
bool matches_if_none_match(std::string_view header, std::string_view etag);

// %XX decoded; anything else as written.
std::string percent_decoded(std::string_view text);

}  // namespace tarnvik::verify
