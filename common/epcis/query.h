#pragma once

#include "common/epcis/identifiers.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// An EPCIS 2.0 query as the REST interface takes it: the standard's query parameters,
// each value a "|"-separated list where the standard allows several, read into what the
// event store selects by.
namespace tarnvik::epcis {

// One query parameter, name and value already percent-decoded.
struct QueryParameter {
    std::string name;
    std::string value;
};

// An RFC 9457 problem with one of the standard's exception types.
struct Problem {
    int status = 400;
    std::string type;  // e.g. "epcisException:QueryParameterException"
    std::string title;
    std::string detail;
};

class QueryRefused : public std::runtime_error {
public:
    explicit QueryRefused(Problem problem) : std::runtime_error(problem.detail), problem_(std::move(problem)) {}
    const Problem& problem() const { return problem_; }

private:
    Problem problem_;
};

Problem query_parameter_problem(std::string detail);
Problem too_large_problem(std::string detail);

inline constexpr int DEFAULT_PER_PAGE = 30;
inline constexpr int MAX_PER_PAGE = 1000;

struct EventQuery {
    // The kinds of events the type, action, bizStep, disposition and ILMD parameters leave.
    std::array<bool, EVENT_KIND_COUNT> kinds{true, true, true, true, true};
    // Time bounds in milliseconds since 1970 (UTC): of when an event happened, and of when
    // its record reached the database.
    std::optional<long long> from_ms;          // GE_eventTime
    std::optional<long long> until_ms;         // LT_eventTime, exclusive
    std::optional<long long> record_from_ms;   // GE_recordTime
    std::optional<long long> record_until_ms;  // LT_recordTime, exclusive
    std::optional<std::vector<std::string>> match_epc;
    std::optional<std::vector<std::string>> match_parent;
    std::optional<std::vector<std::string>> match_any;
    std::optional<std::vector<std::string>> lots;           // EQ_ILMD_cbvmda:lotNumber
    std::optional<std::vector<std::string>> biz_locations;  // EQ_bizLocation
    std::optional<std::vector<std::string>> read_points;    // EQ_readPoint
    bool by_record_time = false;  // orderBy=recordTime; else by event time
    bool descending = false;
    std::optional<long long> event_count_limit;
    std::optional<long long> max_event_count;
    int per_page = DEFAULT_PER_PAGE;
    std::string next_page_token;
    // The parameters that choose the events, in one canonical text, so a page token is
    // only taken by the query that made it.
    std::string selection_text;

    bool any_kind() const;
};

// Throws QueryRefused: 400 QueryParameterException for an unknown parameter, a bad value
// or one given twice; 413 QueryTooLargeException for perPage above MAX_PER_PAGE.
EventQuery read_query(const std::vector<QueryParameter>& parameters);

// "2015-03-15T00:00:00.000-04:00" or "...Z" as milliseconds since 1970; nothing without
// an offset or for an impossible date.
std::optional<long long> parse_time_ms(std::string_view text);

// What each kind of event says: its type, action, bizStep and disposition ("" for none).
struct KindFacts {
    const char* type;
    const char* action;
    const char* biz_step;
    const char* disposition;
};
const KindFacts& facts_of(EventKind kind);

}  // namespace tarnvik::epcis
