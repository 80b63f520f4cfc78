/*
 * Turns the parameters of an EPCIS query into an EventQuery and checks them, throwing QueryRefused
 * with a 400 or 413 problem when it refuses a query. Each event kind is described by a row of
 * KIND_FACTS (type, action, business step, disposition). The filters on those fields clear every
 * kind that none of the given values names, so filters combine as an intersection, and a query can
 * end with no kind left. Times become milliseconds since the Unix epoch in UTC through
 * parse_time_ms and days_from_civil. The EPC, location and lot lists are stored as given, and
 * every selecting parameter is also written into selection_text.
 */
#include "common/epcis/query.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string_view>

namespace tarnvik::epcis {

namespace {

// Indexed by the value of EventKind, so the rows must stay in the enum's order; unpacking has no
// disposition, so no EQ_disposition value keeps it.
constexpr KindFacts KIND_FACTS[EVENT_KIND_COUNT] = {
    {"ObjectEvent", "ADD", "commissioning", "active"},
    {"ObjectEvent", "DELETE", "decommissioning", "inactive"},
    {"AggregationEvent", "ADD", "packing", "container_closed"},
    {"AggregationEvent", "DELETE", "unpacking", ""},
    {"ObjectEvent", "OBSERVE", "shipping", "in_transit"},
};

// Every EPCIS event type is accepted by name, but the three that no kind has leave no kind when
// they are asked for alone.
constexpr const char* EVENT_TYPES[] = {"ObjectEvent", "AggregationEvent", "TransactionEvent", "TransformationEvent",
                                       "AssociationEvent"};

// Keeps empty parts so that listed can refuse them: "a||b" gives "a", "" and "b".
std::vector<std::string> split_values(const std::string& value) {
    std::vector<std::string> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = value.find('|', start);
        values.push_back(value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return values;
        start = bar + 1;
    }
}

// A CBV value as GS1's JSON writes it ("commissioning"), from that form or either URI form.
std::string bare_cbv(const std::string& value, const char* web_prefix, const char* urn_prefix) {
    // A prefix is stripped only when something follows it; a value in no known form passes
    // unchanged and so matches no kind.
    for (const std::string& prefix : {std::string(web_prefix), std::string(urn_prefix)})
        if (value.size() > prefix.size() && value.compare(0, prefix.size(), prefix) == 0)
            return value.substr(prefix.size());
    return value;
}

long long whole_number(const std::string& name, const std::string& value) {
    // At most nine digits keeps stoll in range and the bound at 999999999; "000" passes the digit
    // test but is refused below as less than 1.
    if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        throw QueryRefused(query_parameter_problem(name + " must be a whole number from 1 to 999999999."));
    const long long number = std::stoll(value);
    if (number < 1) throw QueryRefused(query_parameter_problem(name + " must be a whole number from 1 to 999999999."));
    return number;
}

// Counts days from 1970-01-01 in the proleptic Gregorian calendar, with years starting in March so
// that the leap day ends the year. For 2024-03-10: era 5, year of era 24, day of year 9, day of
// era 8775, and 5*146097+8775-719468 = 19792.
long long days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long long>(era) * 146097 + doe - 719468;
}

// Only ever clears kinds, so filters applied one after another intersect; a kind whose field is
// empty is never named and is dropped by any filter on that field.
void keep_kinds(EventQuery& query, const std::vector<std::string>& values,
                const std::function<std::string(const KindFacts&)>& field) {
    for (int kind = 0; kind < EVENT_KIND_COUNT; ++kind) {
        const std::string mine = field(KIND_FACTS[kind]);
        const bool named = !mine.empty() && std::find(values.begin(), values.end(), mine) != values.end();
        if (!named) query.kinds[kind] = false;
    }
}

}  // namespace

Problem query_parameter_problem(std::string detail) {
    return {400, "epcisException:QueryParameterException", "Invalid query parameter", std::move(detail)};
}

Problem too_large_problem(std::string detail) {
    return {413, "epcisException:QueryTooLargeException", "Query result too large", std::move(detail)};
}

// False once the filters have cleared every kind, so the query can match nothing.
bool EventQuery::any_kind() const { return std::find(kinds.begin(), kinds.end(), true) != kinds.end(); }

const KindFacts& facts_of(EventKind kind) { return KIND_FACTS[static_cast<int>(kind)]; }

std::optional<long long> parse_time_ms(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    const std::string s(text);
    // %n must report 19 characters, which enforces the fixed YYYY-MM-DDTHH:MM:SS width, since %2d
    // would also take a single digit.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed) !=
            6 ||
        consumed != 19)
        return std::nullopt;
    // Second 60 is let through for a leap second; the day is checked against its month below.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February 29 passes only in a Gregorian leap year: 2000-02-29 is kept and 2100-02-29 is
    // refused.
    if (day > month_days[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
    std::size_t at = 19;
    long long millis = 0;
    if (at < s.size() && s[at] == '.') {
        ++at;
        int digits = 0;
        // Only the first three fraction digits count and any further digits are read and dropped;
        // fewer digits are scaled up, so ".5" is 500 ms.
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (digits < 3) millis = millis * 10 + (s[at] - '0');
            ++digits;
            ++at;
        }
        if (digits == 0) return std::nullopt;
        for (int i = digits; i < 3; ++i) millis *= 10;
    }
    long long offset_minutes = 0;
    // The text must end right after its zone: either "Z" alone or a six-character offset.
    if (at < s.size() && s[at] == 'Z' && at + 1 == s.size()) {
    } else if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-' || s[at] == ' ') && s[at + 3] == ':') {
        // A "+" sent unescaped in a query string arrives as a space.
        int oh = 0, om = 0;
        if (std::sscanf(s.c_str() + at + 1, "%2d:%2d", &oh, &om) != 2 || oh > 14 || om > 59) return std::nullopt;
        // sscanf's %2d would also take a sign or a blank, so each offset digit is checked on its
        // own.
        for (std::size_t i : {at + 1, at + 2, at + 4, at + 5})
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
        offset_minutes = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Takes the offset off to reach UTC: 2024-03-10T08:30:00.5+01:00 gives 19792*86400+30600-3600
    // = 1710055800 s, which is 1710055800500 ms.
    const long long seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                              offset_minutes * 60;
    return seconds * 1000 + millis;
}

EventQuery read_query(const std::vector<QueryParameter>& parameters) {
    // Collects every value of each name in arrival order; the map also sorts the names, which
    // selection_text relies on.
    std::map<std::string, std::vector<std::string>> given;
    for (const auto& parameter : parameters) given[parameter.name].push_back(parameter.value);

    EventQuery query;
    // For a parameter that may appear once; a repeat is refused.
    auto single = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = given.find(name);
        if (found == given.end()) return std::nullopt;
        if (found->second.size() > 1) throw QueryRefused(query_parameter_problem(name + " is given more than once."));
        return found->second.front();
    };
    // For list parameters: repeats are joined and each value is split on '|', so "ADD|DELETE" and
    // two separate EQ_action parameters mean the same. An absent name gives nothing, which differs
    // from an empty list.
    auto listed = [&](const std::string& name) -> std::optional<std::vector<std::string>> {
        const auto found = given.find(name);
        if (found == given.end()) return std::nullopt;
        std::vector<std::string> values;
        for (const auto& value : found->second)
            for (auto& one : split_values(value)) {
                if (one.empty()) throw QueryRefused(query_parameter_problem(name + " has an empty value."));
                values.push_back(std::move(one));
            }
        return values;
    };

    static const std::vector<std::string> known = {
        "eventType",     "GE_eventTime",   "LT_eventTime",    "GE_recordTime", "LT_recordTime",
        "EQ_action",     "EQ_bizStep",     "EQ_disposition",  "MATCH_epc",     "MATCH_parentID",
        "MATCH_anyEPC",  "MATCH_epcClass", "EQ_bizLocation",  "EQ_readPoint",  "EQ_ILMD_cbvmda:lotNumber",
        "orderBy",       "orderDirection", "eventCountLimit", "maxEventCount", "perPage",
        "nextPageToken"};
    // A name outside the list is refused before any other check.
    for (const auto& [name, values] : given)
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw QueryRefused(query_parameter_problem("The query parameter " + name + " is not supported."));

    if (const auto types = listed("eventType")) {
        for (const auto& type : *types)
            if (std::find(std::begin(EVENT_TYPES), std::end(EVENT_TYPES), type) == std::end(EVENT_TYPES))
                throw QueryRefused(query_parameter_problem("eventType " + type + " is no EPCIS event type."));
        // eventType=AggregationEvent, for example, keeps only packing and unpacking.
        keep_kinds(query, *types, [](const KindFacts& facts) { return std::string(facts.type); });
    }
    if (const auto actions = listed("EQ_action")) {
        for (const auto& action : *actions)
            if (action != "ADD" && action != "OBSERVE" && action != "DELETE")
                throw QueryRefused(query_parameter_problem("EQ_action takes ADD, OBSERVE or DELETE."));
        // Combined with eventType=ObjectEvent, EQ_action=ADD leaves commissioning alone.
        keep_kinds(query, *actions, [](const KindFacts& facts) { return std::string(facts.action); });
    }
    if (auto steps = listed("EQ_bizStep")) {
        // Either URI form becomes the bare value that KIND_FACTS holds, so
        // urn:epcglobal:cbv:bizstep:shipping matches shipping.
        for (auto& step : *steps) step = bare_cbv(step, "https://ref.gs1.org/cbv/BizStep-", "urn:epcglobal:cbv:bizstep:");
        keep_kinds(query, *steps, [](const KindFacts& facts) { return std::string(facts.biz_step); });
    }
    if (auto dispositions = listed("EQ_disposition")) {
        for (auto& disposition : *dispositions)
            disposition = bare_cbv(disposition, "https://ref.gs1.org/cbv/Disp-", "urn:epcglobal:cbv:disp:");
        keep_kinds(query, *dispositions, [](const KindFacts& facts) { return std::string(facts.disposition); });
    }
    // No event of ours carries a quantity list, which is what MATCH_epcClass matches.
    if (listed("MATCH_epcClass")) query.kinds.fill(false);
    query.lots = listed("EQ_ILMD_cbvmda:lotNumber");
    // A lot filter keeps at most commissioning, and earlier filters may already have cleared that
    // too.
    if (query.lots)
        for (int kind = 0; kind < EVENT_KIND_COUNT; ++kind)
            if (kind != static_cast<int>(EventKind::commissioning)) query.kinds[kind] = false;
    // These lists are stored split and non-empty, without any check of their form.
    query.match_epc = listed("MATCH_epc");
    query.match_parent = listed("MATCH_parentID");
    query.match_any = listed("MATCH_anyEPC");
    query.biz_locations = listed("EQ_bizLocation");
    query.read_points = listed("EQ_readPoint");

    for (const char* name : {"GE_eventTime", "GE_recordTime", "LT_eventTime", "LT_recordTime"}) {
        const auto value = single(name);
        if (!value) continue;
        const auto ms = parse_time_ms(*value);
        if (!ms)
            throw QueryRefused(query_parameter_problem(std::string(name) +
                                                       " must be a date and time with its offset, such as "
                                                       "2024-03-10T08:30:00.000+01:00."));
        // GE_ names fill a from bound and LT_ names an until bound; names containing recordTime
        // fill the record-time pair instead of the event-time pair.
        const bool record = std::string_view(name).find("recordTime") != std::string_view::npos;
        if (name[0] == 'G') (record ? query.record_from_ms : query.from_ms) = *ms;
        else (record ? query.record_until_ms : query.until_ms) = *ms;
    }
    if (const auto order = single("orderBy")) {
        if (*order != "eventTime" && *order != "recordTime")
            throw QueryRefused(query_parameter_problem("orderBy takes eventTime or recordTime."));
        query.by_record_time = *order == "recordTime";
    }
    if (const auto direction = single("orderDirection")) {
        if (*direction != "ASC" && *direction != "DESC")
            throw QueryRefused(query_parameter_problem("orderDirection takes ASC or DESC."));
        query.descending = *direction == "DESC";
    } else if (single("orderBy")) {
        query.descending = true;  // the standard's default once an order is asked for
    }
    // Each limit takes 1 to 999999999, and only one of the two may be given.
    if (const auto limit = single("eventCountLimit")) query.event_count_limit = whole_number("eventCountLimit", *limit);
    if (const auto most = single("maxEventCount")) query.max_event_count = whole_number("maxEventCount", *most);
    if (query.event_count_limit && query.max_event_count)
        throw QueryRefused(query_parameter_problem("eventCountLimit and maxEventCount cannot be given together."));
    if (const auto per_page = single("perPage")) {
        const long long asked = whole_number("perPage", *per_page);
        // A perPage above MAX_PER_PAGE is refused with 413 rather than lowered.
        if (asked > MAX_PER_PAGE)
            throw QueryRefused(too_large_problem("perPage may be at most " + std::to_string(MAX_PER_PAGE) + "."));
        query.per_page = static_cast<int>(asked);
    }
    // Kept as the text that arrived, without decoding it.
    if (const auto token = single("nextPageToken")) query.next_page_token = *token;

    // Writes one "name=value" line for each parameter except the two paging ones, with names
    // sorted and values in arrival order: reordering different names gives the same text, but
    // reordering repeats of one name does not.
    for (const auto& [name, values] : given) {
        if (name == "perPage" || name == "nextPageToken") continue;
        for (const auto& value : values) query.selection_text += name + "=" + value + "\n";
    }
    return query;
}

}  // namespace tarnvik::epcis
