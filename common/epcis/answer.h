#pragma once

#include "common/db/connection.h"
#include "common/epcis/event_store.h"
#include "common/epcis/query.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The EPCIS 2.0 REST query interface as a function of a request to an answer, so it is
// tested without a server and any server can carry it:
//   GET /events, GET /events/{eventID}, GET /epcs/{epc}/events, GET /eventTypes, OPTIONS on
//   each; POST, PUT, PATCH and DELETE answer 405. Errors are RFC 9457 problem details with
//   the standard's exception types.
namespace tarnvik::epcis {

struct EpcisRequest {
    std::string method;  // "GET", "OPTIONS", ...
    // The path under the interface's root, as sent: "/events", "/events/urn%3Auuid%3A...",
    // "/epcs/<percent-encoded EPC>/events", "/eventTypes".
    std::string path;
    std::vector<QueryParameter> query;  // decoded, in the order sent
    // Whose events the caller may see, from its key; nothing when no valid key was presented.
    std::optional<Scope> scope;
    // The address of the interface's root as the caller reached it, for the next page's link:
    // "<public_url>/epcis".
    std::string root_url;
};

struct EpcisAnswer {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(std::string_view name) const;  // "" when absent
};

EpcisAnswer answer(const EpcisRequest& request, db::Connection& connection, const EpcisSite& site);

// The page token after `cursor`: opaque to the caller, bound to the query's selection and
// the caller's scope, with a check that refuses a changed or made-up token.
std::string page_token(const EventQuery& query, const Scope& scope, const Cursor& cursor,
                       std::optional<long long> remaining);
struct PagePosition {
    Cursor cursor;
    std::optional<long long> remaining;  // of an eventCountLimit
};
std::optional<PagePosition> read_page_token(const EventQuery& query, const Scope& scope, std::string_view token);

// The parameters of a raw query string ("a=1&b=x%7Cy"): "+" is a space, %XX its byte;
// nothing for a malformed escape. A server that hands over the raw string passes these on.
std::optional<std::vector<QueryParameter>> parse_query_string(std::string_view text);

// The key an Authorization header's value carries: "Bearer <key>", the scheme in any letter
// case; nothing for another scheme or no key.
std::optional<std::string> bearer_key(std::string_view authorization);

// Whose events a request may see, from its Authorization header's value and a lookup of
// the presented key (nothing for an unknown or revoked one). Nothing without a Bearer key.
using KeyLookup = std::function<std::optional<Scope>(std::string_view key)>;
std::optional<Scope> scope_of(std::string_view authorization, const KeyLookup& lookup);

inline constexpr const char* EPCIS_VERSION = "2.0";
inline constexpr const char* CBV_VERSION = "2.0";

}  // namespace tarnvik::epcis
