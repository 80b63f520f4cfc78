/*
 * Answers EPCIS query requests over HTTP. answer wraps routed: it turns QueryRefused into
 * problem+json bodies and database errors into 503, and adds no-store and version headers to every
 * reply. routed dispatches on method and path to the event list, a single event, the event types
 * or the events of one EPC. events_answer pages through results using a cursor carried in a
 * checksummed base64url nextPageToken, bound to the query and the caller's scope by a fingerprint.
 * parse_query_string, bearer_key and scope_of turn a raw query string and an Authorization header
 * into parameters and a Scope.
 */
#include "common/epcis/answer.h"

#include "common/gs1.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace tarnvik::epcis {

namespace {

// HEAD is also answered at routed, like GET, though it is not listed here.
constexpr const char* ALLOWED = "OPTIONS, GET";
constexpr const char* LD_JSON = "application/ld+json";

// Lowercase, two digits per byte: bytes 0x0f 0xa0 give "0fa0".
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string scope_text(const Scope& scope) { return scope.partner_gln ? "gln:" + *scope.partner_gln : "all"; }

// Mixes the scope into the hash, so a token made for another query or another key's scope fails
// the check in read_page_token. Eight bytes give 16 hex characters.
std::string fingerprint(const EventQuery& query, const Scope& scope) {
    return hex(short_hash("tarnvik epcis query|" + scope_text(scope) + "|" + query.selection_text, 8));
}

// Covers every field of the token payload, so any edited field no longer matches.
std::string checksum(std::string_view payload) {
    return hex(short_hash("tarnvik epcis page|" + std::string(payload), 8));
}

// Keeps empty fields: "a||b" gives {"a", "", "b"} and an empty text gives {""}.
std::vector<std::string> fields_of_separated(std::string_view text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find(separator, start);
        fields.emplace_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) return fields;
        start = bar + 1;
    }
}

// Eighteen characters at most, so stoll cannot overflow. A lone "-" and a leading "+" are refused,
// while "-1" gives -1.
std::optional<long long> integer_of(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::size_t at = text[0] == '-' ? 1 : 0;
    if (at == text.size()) return std::nullopt;
    for (std::size_t i = at; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    return std::stoll(text);
}

// The detail member is left out when it is empty.
EpcisAnswer problem_answer(const Problem& problem) {
    Json body;
    body["type"] = problem.type;
    body["title"] = problem.title;
    body["status"] = problem.status;
    if (!problem.detail.empty()) body["detail"] = problem.detail;
    EpcisAnswer answer;
    answer.status = problem.status;
    answer.content_type = "application/problem+json";
    answer.body = body.dump();
    return answer;
}

Problem not_found(std::string detail) {
    return {404, "epcisException:NoSuchResourceException", "Resource not found", std::move(detail)};
}

// Formats UTC time with milliseconds, as YYYY-MM-DDThh:mm:ss.mmmZ.
std::string now_utc() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

// Drops any old nextPageToken so the next link carries only the new one. Names and values are
// percent-encoded again.
std::string query_string(const std::vector<QueryParameter>& parameters) {
    std::string text;
    for (const auto& parameter : parameters) {
        if (parameter.name == "nextPageToken") continue;
        text += (text.empty() ? "" : "&") + gs1::percent_encode(parameter.name) + "=" + gs1::percent_encode(parameter.value);
    }
    return text;
}

EpcisAnswer events_answer(const EpcisRequest& request, const std::vector<QueryParameter>& parameters,
                          db::Connection& connection, const EpcisSite& site) {
    const EventQuery query = read_query(parameters);
    const Scope& scope = *request.scope;
    std::optional<Cursor> after;
    std::optional<long long> remaining = query.event_count_limit;
    // A token carries its own cursor and remaining count, replacing the query's eventCountLimit.
    if (!query.next_page_token.empty()) {
        const auto position = read_page_token(query, scope, query.next_page_token);
        if (!position)
            throw QueryRefused(query_parameter_problem("nextPageToken is not a token of this query's pages."));
        after = position->cursor;
        remaining = position->remaining;
    } else if (query.max_event_count) {
        const EventPage all = select_events(connection, query, site, scope, std::nullopt, *query.max_event_count);
        if (all.more)
            throw QueryRefused(too_large_problem("More than maxEventCount (" + std::to_string(*query.max_event_count) +
                                                 ") events match the query."));
    }
    // Example: eventCountLimit 250 with 100 per page gives pages of 100, 100 and 50. Each token
    // carries the count left (150, then 50), and at 0 no next link is made.
    const long long limit = remaining ? std::min<long long>(*remaining, query.per_page) : query.per_page;
    EventPage page = select_events(connection, query, site, scope, after, limit);

    EpcisAnswer answer;
    answer.content_type = LD_JSON;
    // With no limit, left is 1, so only page.more and page.last decide whether a next link is
    // made.
    const long long left = remaining ? *remaining - static_cast<long long>(page.events.size()) : 1;
    if (page.more && page.last && left > 0) {
        const std::string token =
            page_token(query, scope, *page.last, remaining ? std::optional<long long>(left) : std::nullopt);
        std::string link = request.root_url + request.path + "?" + query_string(request.query);
        // link ends in "?" only when no other parameters remain.
        if (link.back() != '?') link += "&";
        link += "nextPageToken=" + token;
        answer.headers.emplace_back("Link", "<" + link + ">; rel=\"next\"");
    }
    answer.body = query_document(std::move(page.events), now_utc()).dump();
    return answer;
}

EpcisAnswer routed(const EpcisRequest& request, db::Connection& connection, const EpcisSite& site) {
    const std::string& path = request.path;
    if (request.method == "OPTIONS") {
        EpcisAnswer answer;
        answer.status = 204;
        answer.headers.emplace_back("Allow", ALLOWED);
        return answer;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        EpcisAnswer answer = problem_answer(
            {405, "about:blank", "Method Not Allowed", "This interface only answers queries: " + std::string(ALLOWED) + "."});
        answer.headers.emplace_back("Allow", ALLOWED);
        return answer;
    }
    // Reached with no key, or a key that lookup did not accept.
    if (!request.scope) {
        EpcisAnswer answer = problem_answer({401, "epcisException:SecurityException", "Unauthorised request",
                                             "Send a partner key as Authorization: Bearer <key>."});
        answer.headers.emplace_back("WWW-Authenticate", "Bearer");
        return answer;
    }
    // A trailing slash is accepted.
    if (path == "/events" || path == "/events/") return events_answer(request, request.query, connection, site);
    if (path == "/eventTypes" || path == "/eventTypes/") {
        EpcisAnswer answer;
        answer.content_type = "application/json";
        answer.body = Json::array({"ObjectEvent", "AggregationEvent"}).dump();
        return answer;
    }
    // The exact "/events/" was already taken by the list route, so the text after the prefix is a
    // single event's ID.
    if (path.rfind("/events/", 0) == 0) {
        const auto id = gs1::percent_decode(path.substr(8));
        const auto event = id ? find_event(connection, *id, site, *request.scope) : std::nullopt;
        if (!event) throw QueryRefused(not_found("No event has this ID."));
        Json bare;
        bare["@context"] = Json::array({"https://ref.gs1.org/standards/epcis/2.0.0/epcis-context.jsonld"});
        // The event's own members are copied after @context.
        for (const auto& [key, value] : event->items()) bare[key] = value;
        EpcisAnswer answer;
        answer.content_type = LD_JSON;
        answer.body = bare.dump();
        return answer;
    }
    const std::string suffix = "/events";
    // The size test demands at least one character between "/epcs/" and "/events".
    if (path.rfind("/epcs/", 0) == 0 && path.size() > 6 + suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const std::string raw = path.substr(6, path.size() - 6 - suffix.size());
        const auto epc = gs1::percent_decode(raw);
        if (!epc || epc->empty()) throw QueryRefused(query_parameter_problem("The EPC in the path is malformed."));
        std::vector<QueryParameter> parameters = request.query;
        for (const auto& parameter : parameters)
            if (parameter.name == "MATCH_anyEPC")
                throw QueryRefused(query_parameter_problem("MATCH_anyEPC cannot be given beside an EPC in the path."));
        // One EPC, whole: a "|" inside it is no separator here.
        std::string escaped;
        // Percent-escaping each "|" keeps the whole EPC as one value when MATCH_anyEPC is read.
        for (char c : *epc) escaped += c == '|' ? std::string("%7C") : std::string(1, c);
        parameters.push_back({"MATCH_anyEPC", escaped});
        return events_answer(request, parameters, connection, site);
    }
    throw QueryRefused(not_found("There is no such resource."));
}

}  // namespace

// Names compare case-insensitively; the first match wins, and an absent header gives an empty
// string.
std::string EpcisAnswer::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return value;
    return {};
}

std::string page_token(const EventQuery& query, const Scope& scope, const Cursor& cursor,
                       std::optional<long long> remaining) {
    // Fields: version "1", fingerprint, cursor time, kind, row, then remaining or -1. The checksum
    // appended below makes seven "|"-separated fields.
    const std::string payload = "1|" + fingerprint(query, scope) + "|" + cursor.time + "|" + std::to_string(cursor.kind) +
                                "|" + std::to_string(cursor.row) + "|" + std::to_string(remaining.value_or(-1));
    return base64url(payload + "|" + checksum(payload));
}

std::optional<PagePosition> read_page_token(const EventQuery& query, const Scope& scope, std::string_view token) {
    // Caps the size before decoding.
    if (token.size() > 400) return std::nullopt;
    const auto text = from_base64url(token);
    if (!text) return std::nullopt;
    const auto fields = fields_of_separated(*text, '|');
    if (fields.size() != 7 || fields[0] != "1") return std::nullopt;
    // Everything before the last "|" is exactly the six fields the checksum covers.
    const std::string payload = text->substr(0, text->rfind('|'));
    if (fields[6] != checksum(payload) || fields[1] != fingerprint(query, scope)) return std::nullopt;
    const std::string& time = fields[2];
    int y, mo, d, h, mi, s, consumed = 0;
    // The time must be exactly "YYYY-MM-DD hh:mm:ss"; %n confirms all 19 characters were consumed.
    if (time.size() != 19 ||
        std::sscanf(time.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    const auto kind = integer_of(fields[3]);
    const auto row = integer_of(fields[4]);
    const auto remaining = integer_of(fields[5]);
    // A remaining count of 0 is refused because a token is only made while some events are left;
    // -1 stands for no limit.
    if (!kind || *kind < 0 || *kind >= EVENT_KIND_COUNT || !row || !remaining || *remaining < -1 || *remaining == 0)
        return std::nullopt;
    PagePosition position{Cursor{time, static_cast<int>(*kind), *row}, std::nullopt};
    if (*remaining > 0) position.remaining = *remaining;
    return position;
}

std::optional<std::vector<QueryParameter>> parse_query_string(std::string_view text) {
    std::vector<QueryParameter> parameters;
    for (const std::string& pair : fields_of_separated(text, '&')) {
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        std::string name = pair.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        // "+" becomes a space before decoding, so "%2B" still decodes to a plus.
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        auto decoded_name = gs1::percent_decode(name);
        auto decoded_value = gs1::percent_decode(value);
        // One bad escape anywhere rejects the whole query string. Empty pairs such as the middle
        // of "a=1&&b=2" were skipped, and a name without "=" gets an empty value.
        if (!decoded_name || !decoded_value) return std::nullopt;
        parameters.push_back({std::move(*decoded_name), std::move(*decoded_value)});
    }
    return parameters;
}

std::optional<std::string> bearer_key(std::string_view authorization) {
    constexpr std::string_view scheme = "bearer ";
    // The scheme matches in any letter case, and at least one character must follow "bearer ".
    if (authorization.size() <= scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i]) return std::nullopt;
    std::string_view key = authorization.substr(scheme.size());
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    // Outer spaces are trimmed ("Bearer  abc " gives "abc"); a space inside the key refuses it.
    if (key.empty() || key.find(' ') != std::string_view::npos) return std::nullopt;
    return std::string(key);
}

std::optional<Scope> scope_of(std::string_view authorization, const KeyLookup& lookup) {
    const auto key = bearer_key(authorization);
    if (!key) return std::nullopt;
    return lookup(*key);
}

EpcisAnswer answer(const EpcisRequest& request, db::Connection& connection, const EpcisSite& site) {
    EpcisAnswer result;
    try {
        result = routed(request, connection, site);
    } catch (const QueryRefused& refused) {
        result = problem_answer(refused.problem());
    } catch (const db::DbError&) {
        result = problem_answer({503, "epcisException:ImplementationException", "Service unavailable",
                                 "The records cannot be read now; try again shortly."});
        result.headers.emplace_back("Retry-After", "5");
    }
    // What a key may see is for its holder alone: no cache in between keeps it.
    result.headers.emplace_back("Cache-Control", "no-store");
    result.headers.emplace_back("GS1-EPCIS-Version", EPCIS_VERSION);
    result.headers.emplace_back("GS1-CBV-Version", CBV_VERSION);
    // The version range is sent only in answer to OPTIONS.
    if (request.method == "OPTIONS") {
        result.headers.emplace_back("GS1-EPCIS-Min", EPCIS_VERSION);
        result.headers.emplace_back("GS1-EPCIS-Max", EPCIS_VERSION);
    }
    return result;
}

}  // namespace tarnvik::epcis
