/*
 * Turns an EPCIS event query into one SQL statement over the plant's tables, then turns the rows
 * into EPCIS 2.0 JSON events. select_events converts the query's UTC bounds to database local text
 * and resolves EPC URIs to box tokens, pallet SSCCs and pallet ids. select_rows then asks each
 * applicable SOURCES entry, through part_of, for an ordered and limited subquery, and joins these
 * with UNION ALL under one outer order and limit. Every source yields the same thirteen columns,
 * so rows of all kinds merge and sort by time, kind and row, which is also the cursor for the next
 * page. related loads the page's packing contents and shipment pallets before make_event builds
 * each event, and find_event reuses the same path for a single event ID.
 */
#include "common/epcis/event_store.h"

#include "common/gs1.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <utility>

namespace tarnvik::epcis {

namespace {

// A statement and its bound values, built side by side; no value is ever written into the text.
struct Sql {
    // Each '?' in text is filled by the param at the same position, so every piece of text
    // carrying a '?' must be followed by exactly one bind, in the same order.
    std::string text;
    std::vector<db::Param> params;
    Sql& operator<<(std::string_view part) {
        text += part;
        return *this;
    }
    template <typename T>
    void bind(T&& value) {
        params.emplace_back(std::forward<T>(value));
    }
};

// A removal written after the pallet's close: the close_pallet row (c) is the mark; a pallet
// closed before that row was written is compared by its closing time.
constexpr const char* AFTER_CLOSE =
    "(CASE WHEN c.id IS NULL THEN a.time > p.closed_at "
    "ELSE (a.time > c.time OR (a.time = c.time AND a.id > c.id)) END)";
// Joins, as c, the pallet's latest close_pallet audit row, found by the pallet's SSCC. It expects
// pallets aliased as p, and AFTER_CLOSE falls back to closed_at when no such row exists.
constexpr const char* CLOSE_ROW =
    "LEFT JOIN audit_log c ON c.id = (SELECT MAX(x.id) FROM audit_log x "
    "WHERE x.qr_token = p.sscc AND x.action = 'close_pallet') ";
// The latest 'delete' row of a box whose record is gone.
constexpr const char* WITHDRAWN =
    "a.action = 'delete' AND a.record_id IS NOT NULL AND a.qr_token IS NOT NULL "
    "AND a.id = (SELECT MAX(l.id) FROM audit_log l WHERE l.qr_token = a.qr_token AND l.action = 'delete') "
    "AND NOT EXISTS (SELECT 1 FROM requests x WHERE x.qr_token = a.qr_token)";
// Box tokens on pallets of shipments despatched to one recipient. Its single '?' takes the partner
// GLN, which part_of binds once.
constexpr const char* SCOPED_BOXES =
    "(SELECT sb.qr_token FROM pallet_boxes sb JOIN pallets sp ON sp.id = sb.pallet_id "
    "JOIN shipments ss ON ss.id = sp.shipment_id WHERE ss.state = 'despatched' AND ss.recipient_gln = ?)";
// Ids of shipments despatched to one recipient, with one '?' for the partner GLN.
constexpr const char* SCOPED_SHIPMENTS =
    "(SELECT ss.id FROM shipments ss WHERE ss.state = 'despatched' AND ss.recipient_gln = ?)";

// A time an event is ordered and selected by: a DATETIME column, or a DATE standing for
// its midnight.
struct TimeColumn {
    // The SQL column text used both in comparisons and in the part's ORDER BY. is_date makes
    // compare test it as a date.
    const char* column;
    bool is_date;
};

// Which queries read a source: every one, or only those that do or do not bound or order
// by record time.
enum class ReadBy { any_time, event_time, record_time };

// One table an event kind is read from.
struct Source {
    EventKind kind;
    // Which time mode reads this source; part_of compares it against the query's mode.
    ReadBy read_by;
    const char* select;  // the thirteen columns every source gives, and its FROM
    const char* where;
    TimeColumn event_time;
    TimeColumn record_time;  // when the record reached the database
    // The column that names the event's row: it is what rid holds, what a row filter tests and
    // what the cursor's tie-break compares.
    const char* row_column;
    // nullptr for kinds without a box; part_of reads it only for box and unpacking kinds.
    const char* token_column;  // the box, for box events
    const char* batch_column;
};

// A typed NULL, so each branch of the UNION gives a character column where its kind has no value.
#define EPCIS_NULL "CAST(NULL AS CHAR)"
// Positions of t and rt among the thirteen columns. make_event and related read the others by
// literal index: 0 kind, 2 rid, 3 token, 4 gtin, 5 serial, 6 batch, 7 weight, 8 best_before, 9
// sscc, 10 order_no, 11 gln.
constexpr std::size_t EVENT_TIME = 1;    // t
constexpr std::size_t RECORD_TIME = 12;  // rt
// Both give fixed-width local text, so string order is time order and a DATE reads as its
// midnight. event_time later slices this text by position.
#define EPCIS_DAY(column) "DATE_FORMAT(" column ", '%Y-%m-%d 00:00:00')"
#define EPCIS_SECOND(column) "DATE_FORMAT(" column ", '%Y-%m-%d %H:%i:%s')"
// A box is recorded when its weighing_details row was stored; a box stored before that
// was kept has only its packing day. A query by event time reads both in one source, in
// the order of the packing days' index, so a lot's first page stops early; one by record
// time reads them as two, so a poll reads the stored_at index and the packing days' one.
#define EPCIS_BOX_COLUMNS(alias, row, record)                                                                      \
    "SELECT 0 AS kind, " EPCIS_DAY(alias ".date") " AS t, " row " AS rid, " alias ".qr_token AS token, "            \
    "d.gtin AS gtin, d.serial AS serial, " alias ".batch AS batch, " alias ".weight AS weight, "                     \
    "DATE_FORMAT(d.best_before, '%Y-%m-%d') AS best_before, " EPCIS_NULL " AS sscc, " EPCIS_NULL " AS order_no, "  \
    EPCIS_NULL " AS gln, " record " AS rt "
// A box's record time: its stored_at to the second, or the midnight of its packing day when it has
// no stored_at.
#define EPCIS_BOX_RECORDED(alias) "COALESCE(" EPCIS_SECOND("d.stored_at") ", " EPCIS_DAY(alias ".date") ")"
// make_event reads the literal kind in each SELECT back as an EventKind, so it has to equal that
// kind's enum value. The order of entries does not matter, since select_rows sorts the union.
const Source SOURCES[] = {
    // Their record time bounds and orders nothing: such queries read the two below.
    {EventKind::commissioning, ReadBy::event_time,
     EPCIS_BOX_COLUMNS("r", "r.id", EPCIS_BOX_RECORDED("r"))
     "FROM requests r LEFT JOIN weighing_details d ON d.qr_token = r.qr_token ",
     "r.date IS NOT NULL", {"r.date", true}, {"r.date", true}, "r.id", "r.qr_token", "r.batch"},
    {EventKind::commissioning, ReadBy::event_time,
     EPCIS_BOX_COLUMNS("a", "a.record_id", EPCIS_BOX_RECORDED("a"))
     "FROM audit_log a LEFT JOIN weighing_details d ON d.qr_token = a.qr_token ",
     "a.date IS NOT NULL", {"a.date", true}, {"a.date", true}, "a.record_id", "a.qr_token", "a.batch"},
    {EventKind::commissioning, ReadBy::record_time,
     EPCIS_BOX_COLUMNS("r", "r.id", EPCIS_SECOND("d.stored_at"))
     "FROM requests r JOIN weighing_details d ON d.qr_token = r.qr_token ",
     "r.date IS NOT NULL AND d.stored_at IS NOT NULL", {"r.date", true}, {"d.stored_at", false}, "r.id", "r.qr_token",
     "r.batch"},
    {EventKind::commissioning, ReadBy::record_time,
     EPCIS_BOX_COLUMNS("r", "r.id", EPCIS_DAY("r.date"))
     "FROM requests r LEFT JOIN weighing_details d ON d.qr_token = r.qr_token ",
     "r.date IS NOT NULL AND d.stored_at IS NULL", {"r.date", true}, {"r.date", true}, "r.id", "r.qr_token", "r.batch"},
    {EventKind::commissioning, ReadBy::record_time,
     EPCIS_BOX_COLUMNS("a", "a.record_id", EPCIS_SECOND("d.stored_at"))
     "FROM audit_log a JOIN weighing_details d ON d.qr_token = a.qr_token ",
     "a.date IS NOT NULL AND d.stored_at IS NOT NULL", {"a.date", true}, {"d.stored_at", false}, "a.record_id",
     "a.qr_token", "a.batch"},
    {EventKind::commissioning, ReadBy::record_time,
     EPCIS_BOX_COLUMNS("a", "a.record_id", EPCIS_DAY("a.date"))
     "FROM audit_log a LEFT JOIN weighing_details d ON d.qr_token = a.qr_token ",
     "a.date IS NOT NULL AND d.stored_at IS NULL", {"a.date", true}, {"a.date", true}, "a.record_id", "a.qr_token",
     "a.batch"},
    // The other kinds are recorded when they happen: their rows' times are the server's
    // (audit_log.time's default, closed_at and despatched_at set to NOW()).
    {EventKind::decommissioning, ReadBy::any_time,
     "SELECT 1 AS kind, " EPCIS_SECOND("a.time") " AS t, a.id AS rid, a.qr_token AS token, "
     "d.gtin AS gtin, d.serial AS serial, a.batch AS batch, a.weight AS weight, " EPCIS_NULL " AS best_before, "
     EPCIS_NULL " AS sscc, " EPCIS_NULL " AS order_no, " EPCIS_NULL " AS gln, " EPCIS_SECOND("a.time") " AS rt "
     "FROM audit_log a LEFT JOIN weighing_details d ON d.qr_token = a.qr_token ",
     "TRUE", {"a.time", false}, {"a.time", false}, "a.id", "a.qr_token", "a.batch"},
    {EventKind::packing, ReadBy::any_time,
     "SELECT 2 AS kind, " EPCIS_SECOND("p.closed_at") " AS t, p.id AS rid, " EPCIS_NULL " AS token, "
     EPCIS_NULL " AS gtin, " EPCIS_NULL " AS serial, p.batch AS batch, " EPCIS_NULL " AS weight, " EPCIS_NULL
     " AS best_before, p.sscc AS sscc, " EPCIS_NULL " AS order_no, " EPCIS_NULL " AS gln, "
     EPCIS_SECOND("p.closed_at") " AS rt FROM pallets p ",
     "p.state IN ('closed', 'despatched') AND p.closed_at IS NOT NULL AND p.sscc IS NOT NULL", {"p.closed_at", false},
     {"p.closed_at", false}, "p.id", nullptr, "p.batch"},
    {EventKind::unpacking, ReadBy::any_time,
     "SELECT 3 AS kind, " EPCIS_SECOND("a.time") " AS t, a.id AS rid, a.qr_token AS token, "
     "d.gtin AS gtin, d.serial AS serial, a.batch AS batch, a.weight AS weight, " EPCIS_NULL " AS best_before, "
     "p.sscc AS sscc, " EPCIS_NULL " AS order_no, " EPCIS_NULL " AS gln, " EPCIS_SECOND("a.time") " AS rt "
     "FROM audit_log a JOIN pallets p ON p.id = a.record_id "
     "LEFT JOIN audit_log c ON c.id = (SELECT MAX(x.id) FROM audit_log x "
     "WHERE x.qr_token = p.sscc AND x.action = 'close_pallet') "
     "LEFT JOIN weighing_details d ON d.qr_token = a.qr_token ",
     "a.action = 'remove_box' AND p.closed_at IS NOT NULL AND p.sscc IS NOT NULL", {"a.time", false},
     {"a.time", false}, "a.id", "a.qr_token", "a.batch"},
    {EventKind::shipping, ReadBy::any_time,
     "SELECT 4 AS kind, " EPCIS_SECOND("s.despatched_at") " AS t, s.id AS rid, " EPCIS_NULL
     " AS token, " EPCIS_NULL " AS gtin, " EPCIS_NULL " AS serial, " EPCIS_NULL " AS batch, " EPCIS_NULL
     " AS weight, " EPCIS_NULL " AS best_before, " EPCIS_NULL " AS sscc, s.order_number AS order_no, "
     "s.recipient_gln AS gln, " EPCIS_SECOND("s.despatched_at") " AS rt FROM shipments s ",
     "s.state = 'despatched' AND s.despatched_at IS NOT NULL", {"s.despatched_at", false}, {"s.despatched_at", false},
     "s.id", nullptr, nullptr},
};
#undef EPCIS_BOX_RECORDED
#undef EPCIS_BOX_COLUMNS
#undef EPCIS_SECOND
#undef EPCIS_DAY
#undef EPCIS_NULL

// The sources read from a box's delete row: decommissioning, and the commissioning sources keyed
// by a.record_id, which give a deleted box its commissioning event. part_of adds WITHDRAWN to
// these, so only the latest delete of a box with no requests row counts.
bool withdrawn_source(const Source& source) {
    return source.kind == EventKind::decommissioning ||
           (source.kind == EventKind::commissioning && std::string_view(source.row_column) == "a.record_id");
}

// `column op value`, value a local "YYYY-MM-DD HH:MM:SS"; a DATE column stands for its
// midnight and is compared as a date, so its index serves.
void compare(Sql& sql, const TimeColumn& time, const char* op, const std::string& value) {
    const std::string column = time.column;
    if (!time.is_date) {
        // DATETIME columns hold the same local text format, so the value is bound unchanged.
        sql << column << " " << op << " ?";
        sql.bind(value);
        return;
    }
    // A DATE holds only midnights, so the operator is adjusted to the day. For '<' with a value of
    // day D at 12:00:00, the time is not midnight, and the test becomes date <= D, because D's
    // midnight comes before noon. With D at 00:00:00 it stays date < D.
    const std::string day = value.substr(0, 10);
    const bool midnight = value.size() >= 19 && value.substr(11) == "00:00:00";
    const std::string_view o = op;
    std::string date_op;
    if (o == ">") date_op = ">";
    else if (o == ">=") date_op = midnight ? ">=" : ">";
    else if (o == "<") date_op = midnight ? "<" : "<=";
    else if (o == "<=") date_op = "<=";
    else if (!midnight) {
        sql << "FALSE";
        return;
    } else date_op = "=";
    sql << column << " " << date_op << " ?";
    sql.bind(day);
}

template <typename T>
void in_list(Sql& sql, std::string_view column, const std::vector<T>& values) {
    // An empty list matches nothing, and FALSE replaces it because 'IN ()' is not valid SQL.
    if (values.empty()) {
        sql << "FALSE";
        return;
    }
    sql << column << " IN (";
    for (std::size_t i = 0; i < values.size(); ++i) {
        sql << (i ? ", ?" : "?");
        sql.bind(values[i]);
    }
    sql << ")";
}

// What the query's EPCs name in this database.
struct Resolved {
    // Box tokens: given directly by token EPCs, or looked up by serial and GTIN.
    std::vector<std::string> tokens;
    // SSCCs of the pallet EPCs, exactly as read, with no lookup against pallets.
    std::vector<std::string> ssccs;
    std::vector<long long> child_of;  // the pallets whose packing lists one of the tokens
};

// The query's conditions in the form part_of applies: times already in database local text and EPC
// lists resolved. An absent optional adds no condition, while a present but empty list matches
// nothing.
struct Filters {
    // Indexed by static_cast<int>(EventKind).
    std::array<bool, EVENT_KIND_COUNT> kinds{};
    std::optional<std::string> from_local, until_local;                // event time
    std::optional<std::string> record_from_local, record_until_local;  // record time
    std::optional<std::vector<std::string>> lots;
    std::optional<Resolved> epc, parent, any;
    // When set, only events about things despatched to this partner.
    std::optional<std::string> partner_gln;
    std::optional<long long> row;  // one event, by its row
};

// Zero-padded to two digits, for an offset's hours and minutes.
std::string two(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Seconds since the epoch, already shifted to the database's zone, as 'YYYY-MM-DD HH:MM:SS'. The
// day division is floored, so -1 gives the day before the epoch at 23:59:59 rather than a negative
// clock.
std::string local_text(long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // civil_from_days
    days += 719468;
    // Days are counted in 400-year eras of 146097 days, with years starting in March so that a
    // leap day ends its year. This is why m <= 2 moves January and February into the following
    // year.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", y, m, d, rest / 3600,
                  (rest / 60) % 60, rest % 60);
    return text;
}

// Rounds milliseconds up to whole seconds: 1500 gives 2, and -1500 gives -1, because truncating a
// negative toward zero is its ceiling. Stored times are whole seconds, so '>= 1.5 s' equals '>= 2
// s' and '< 1.5 s' equals '< 2 s'.
long long ceil_seconds(long long ms) { return ms >= 0 ? (ms + 999) / 1000 : -((-ms) / 1000); }

// The order events are given in: by event or record time, then kind and row.
struct Order {
    bool by_record_time = false;
    bool descending = false;
};

// Appends one parenthesised, ordered and limited subquery for a source, or returns false when the
// query's kinds or time mode leave the source out. Each part keeps only its first `limit` rows in
// the shared order, and that is enough for the union's outer LIMIT to pick the right rows.
bool part_of(const Source& source, const Filters& filters, const std::optional<Cursor>& after, Order order,
             long long limit, Sql& sql) {
    if (!filters.kinds[static_cast<int>(source.kind)]) return false;
    // A record-time bound also switches to the record_time sources, even under event-time order,
    // because the event_time box sources give r.date as their record time.
    const bool by_record_time =
        order.by_record_time || filters.record_from_local.has_value() || filters.record_until_local.has_value();
    // Under record time, the event_time sources are skipped; otherwise the record_time sources are
    // skipped. any_time sources match neither, so they are always read.
    if (source.read_by == (by_record_time ? ReadBy::event_time : ReadBy::record_time)) return false;
    const EventKind kind = source.kind;
    // This follows only the requested order, so a record-time bound without record-time order
    // still sorts by event time.
    const TimeColumn& ordered = order.by_record_time ? source.record_time : source.event_time;
    const bool descending = order.descending;
    sql << "(" << source.select << "WHERE " << source.where;
    struct Bound {
        const std::optional<std::string>& value;
        const TimeColumn& time;
        const char* op;
    };
    // The ranges are half open: from is inclusive and until is exclusive, on either event time or
    // record time.
    for (const Bound& bound : {Bound{filters.from_local, source.event_time, ">="},
                               Bound{filters.until_local, source.event_time, "<"},
                               Bound{filters.record_from_local, source.record_time, ">="},
                               Bound{filters.record_until_local, source.record_time, "<"}}) {
        if (!bound.value) continue;
        sql << " AND ";
        compare(sql, bound.time, bound.op, *bound.value);
    }
    if (filters.lots) {
        sql << " AND ";
        in_list(sql, source.batch_column, *filters.lots);
    }
    const bool box_event = kind == EventKind::commissioning || kind == EventKind::decommissioning;
    // Box events and unpacking match by box token. Packing matches the pallets that list one of
    // the boxes, and shipping matches shipments that carry a pallet with one of the SSCCs.
    if (filters.epc) {
        sql << " AND ";
        if (box_event || kind == EventKind::unpacking) in_list(sql, source.token_column, filters.epc->tokens);
        else if (kind == EventKind::packing) in_list(sql, "p.id", filters.epc->child_of);
        else {
            sql << "s.id IN (SELECT ep.shipment_id FROM pallets ep WHERE ";
            in_list(sql, "ep.sscc", filters.epc->ssccs);
            sql << ")";
        }
    }
    // Only packing and unpacking have a parent, the pallet, so any other kind asked for a parent
    // matches nothing.
    if (filters.parent) {
        sql << " AND ";
        if (kind == EventKind::packing || kind == EventKind::unpacking) in_list(sql, "p.sscc", filters.parent->ssccs);
        else sql << "FALSE";
    }
    // Matches either role: the boxes as children, or the pallet by SSCC as parent.
    if (filters.any) {
        sql << " AND (";
        if (box_event) {
            in_list(sql, source.token_column, filters.any->tokens);
        } else if (kind == EventKind::packing) {
            in_list(sql, "p.id", filters.any->child_of);
            sql << " OR ";
            in_list(sql, "p.sscc", filters.any->ssccs);
        } else if (kind == EventKind::unpacking) {
            in_list(sql, "a.qr_token", filters.any->tokens);
            sql << " OR ";
            in_list(sql, "p.sscc", filters.any->ssccs);
        } else {
            sql << "s.id IN (SELECT ep.shipment_id FROM pallets ep WHERE ";
            in_list(sql, "ep.sscc", filters.any->ssccs);
            sql << ")";
        }
        sql << ")";
    }
    // Each branch adds exactly one '?', so one bind of the partner GLN follows. Box events must
    // sit on a pallet despatched to the partner, while packing and unpacking must belong to such a
    // shipment.
    if (filters.partner_gln) {
        if (box_event) sql << " AND " << source.token_column << " IN " << SCOPED_BOXES;
        else if (kind == EventKind::shipping) sql << " AND s.recipient_gln = ?";
        else sql << " AND p.shipment_id IN " << SCOPED_SHIPMENTS;
        sql.bind(*filters.partner_gln);
    }
    if (filters.row) {
        sql << " AND " << source.row_column << " = ?";
        sql.bind(*filters.row);
    }
    // Continues after the cursor in the union's order of time, kind and row. Take ascending order
    // with cursor (T, kind 2, row 7): kind 4 takes time >= T, since at an equal time it sorts
    // after kind 2. Kind 2 takes time > T, or time = T with row > 7, and kind 0 takes time > T.
    // Descending order flips every comparison.
    if (after) {
        const int mine = static_cast<int>(kind);
        const char* strictly = descending ? "<" : ">";
        const char* or_equal = descending ? "<=" : ">=";
        sql << " AND ";
        const bool kind_after = descending ? mine < after->kind : mine > after->kind;
        if (kind_after) {
            compare(sql, ordered, or_equal, after->time);
        } else if (mine == after->kind) {
            sql << "(";
            compare(sql, ordered, strictly, after->time);
            sql << " OR (";
            compare(sql, ordered, "=", after->time);
            sql << " AND " << source.row_column << " " << strictly << " ?))";
            sql.bind(after->row);
        } else {
            compare(sql, ordered, strictly, after->time);
        }
    }
    // The conditions with subqueries come last: the server tests them only on rows the
    // others kept (a lot's withdrawn boxes, not every withdrawn box).
    if (withdrawn_source(source)) sql << " AND " << WITHDRAWN;
    // Removals made before the pallet's close give no unpacking event.
    if (kind == EventKind::unpacking) sql << " AND " << AFTER_CLOSE;
    const char* direction = descending ? " DESC" : "";
    // Within one source, the raw column and row column sort the same way as the outer t or rt and
    // rid, because the formatted text sorts as its column does.
    sql << " ORDER BY " << ordered.column << direction << ", " << source.row_column << direction << " LIMIT ?)";
    sql.bind(limit);
    return true;
}

// NULL becomes the empty string.
std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.display(); }

// Weight text as the station stored it ("1.03", "12,5") in kilograms with three decimals.
std::optional<std::string> kilograms(std::string weight) {
    std::replace(weight.begin(), weight.end(), ',', '.');
    const auto grams = gs1::net_grams(weight);
    if (!grams) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%03ld", *grams / 1000, *grams % 1000);
    return std::string(text);
}

// Rebuilds local 'YYYY-MM-DD HH:MM:SS' as ISO 8601 with zero milliseconds and the zone offset, so
// a time of 08:15:00 with +01:00 gives 'T08:15:00.000+01:00' after the date.
std::string event_time(const std::string& local, const ZoneOffset& offset) {
    return local.substr(0, 10) + "T" + local.substr(11, 8) + ".000" + offset.text();
}

struct Related {
    std::map<long long, std::vector<std::string>> children;  // pallet id → box EPCs
    std::map<long long, std::vector<std::string>> pallets;   // shipment id → pallet EPCs
};

// Loads what the page's packing and shipping events list, using at most two queries for the whole
// page: each pallet's boxes and each shipment's pallets. A pallet's children are the boxes on it
// now plus those removed after its close, so a packing event still lists a box that was unpacked
// later.
Related related(db::Connection& connection, const std::vector<db::Row>& rows, const EpcisSite& site) {
    std::vector<long long> pallet_ids, shipment_ids;
    for (const auto& row : rows) {
        const auto kind = static_cast<EventKind>(row[0].integer());
        if (kind == EventKind::packing) pallet_ids.push_back(row[2].integer());
        if (kind == EventKind::shipping) shipment_ids.push_back(row[2].integer());
    }
    Related found;
    if (!pallet_ids.empty()) {
        Sql sql;
        sql << "SELECT b.pallet_id, b.qr_token, d.gtin, d.serial FROM pallet_boxes b "
               "LEFT JOIN weighing_details d ON d.qr_token = b.qr_token WHERE ";
        in_list(sql, "b.pallet_id", pallet_ids);
        sql << " UNION ALL SELECT p.id, a.qr_token, d.gtin, d.serial FROM audit_log a JOIN pallets p ON p.id = a.record_id "
            << CLOSE_ROW << "LEFT JOIN weighing_details d ON d.qr_token = a.qr_token WHERE a.action = 'remove_box' AND ";
        in_list(sql, "p.id", pallet_ids);
        sql << " AND " << AFTER_CLOSE;
        for (const auto& row : connection.execute(sql.text, sql.params).rows)
            found.children[row[0].integer()].push_back(
                box_epc(site.public_url, text_of(row[2]), text_of(row[3]), text_of(row[1])));
        // A box that is both on the pallet and removed after close arrives twice from UNION ALL.
        // Sorting and unique leave one copy of each EPC, in sorted order.
        for (auto& [pallet, epcs] : found.children) {
            std::sort(epcs.begin(), epcs.end());
            epcs.erase(std::unique(epcs.begin(), epcs.end()), epcs.end());
        }
    }
    if (!shipment_ids.empty()) {
        Sql sql;
        sql << "SELECT shipment_id, sscc FROM pallets WHERE sscc IS NOT NULL AND ";
        in_list(sql, "shipment_id", shipment_ids);
        // Each shipment's pallets are listed in pallet id order.
        sql << " ORDER BY id";
        for (const auto& row : connection.execute(sql.text, sql.params).rows)
            found.pallets[row[0].integer()].push_back(pallet_epc(site.public_url, row[1].text()));
    }
    return found;
}

// Builds one EPCIS JSON event from a row of the thirteen columns, read by position, using related
// for the EPC lists of packing and shipping.
Json make_event(const db::Row& row, const EpcisSite& site, const ZoneOffset& offset, const Related& related) {
    const auto kind = static_cast<EventKind>(row[0].integer());
    const KindFacts& facts = facts_of(kind);
    const std::string local = row[EVENT_TIME].text();
    const long long id = row[2].integer();
    const std::string token = text_of(row[3]);
    const std::string gtin = text_of(row[4]);
    const std::string serial = text_of(row[5]);
    const std::string sscc = text_of(row[9]);
    const std::string box = token.empty() ? std::string() : box_epc(site.public_url, gtin, serial, token);

    // The natural key goes into the eventID together with the kind and row, so find_event can
    // refuse an ID whose row now describes something else. The key is the box token, the SSCC,
    // both for unpacking, and the despatch time for a shipment.
    std::string natural_key;
    switch (kind) {
        case EventKind::commissioning:
        case EventKind::decommissioning: natural_key = token; break;
        case EventKind::packing: natural_key = sscc; break;
        case EventKind::unpacking: natural_key = token + "|" + sscc; break;
        case EventKind::shipping: natural_key = local; break;
    }

    Json event;
    event["type"] = facts.type;
    event["eventTime"] = event_time(local, offset);
    event["recordTime"] = event_time(row[RECORD_TIME].text(), offset);
    event["eventTimeZoneOffset"] = offset.text();
    event["eventID"] = event_id(kind, id, natural_key);
    // Packing and unpacking name the pallet as parent. Packing lists every box from related, while
    // unpacking lists only the one removed box.
    if (kind == EventKind::packing || kind == EventKind::unpacking) {
        event["parentID"] = pallet_epc(site.public_url, sscc);
        if (kind == EventKind::packing) {
            const auto found = related.children.find(id);
            event["childEPCs"] = found == related.children.end() ? std::vector<std::string>{} : found->second;
        } else {
            event["childEPCs"] = std::vector<std::string>{box};
        }
    } else if (kind == EventKind::shipping) {
        const auto found = related.pallets.find(id);
        event["epcList"] = found == related.pallets.end() ? std::vector<std::string>{} : found->second;
    } else {
        event["epcList"] = std::vector<std::string>{box};
    }
    event["action"] = facts.action;
    event["bizStep"] = facts.biz_step;
    // The disposition is included only when facts give non-empty text.
    if (*facts.disposition) event["disposition"] = facts.disposition;
    // Every event takes the site's single location as both its read point and its business
    // location, and only when the site has a GLN.
    if (!site.gln.empty()) {
        event["readPoint"] = Json{{"id", location_id(site.public_url, site.gln)}};
        event["bizLocation"] = Json{{"id", location_id(site.public_url, site.gln)}};
    }
    if (kind == EventKind::shipping) {
        const std::string order = text_of(row[10]);
        const std::string recipient = text_of(row[11]);
        if (!order.empty()) {
            // The order number is issued by the recipient when that GLN is known, otherwise by the
            // site. With neither GLN, it becomes a URL under the site's public address.
            const std::string& issuer = !recipient.empty() ? recipient : site.gln;
            const std::string transaction =
                issuer.empty() ? site.public_url + "/400/" + gs1::percent_encode(order)
                               : "urn:epcglobal:cbv:bt:" + issuer + ":" + gs1::percent_encode(order);
            event["bizTransactionList"] = Json::array({Json{{"type", "po"}, {"bizTransaction", transaction}}});
        }
        if (!recipient.empty())
            event["destinationList"] =
                Json::array({Json{{"type", "owning_party"}, {"destination", party_id(site.public_url, recipient)}}});
    }
    // Only commissioning carries lot master data. lotNumber is always set, even when empty, while
    // best before and net weight appear only when present and readable.
    if (kind == EventKind::commissioning) {
        Json ilmd;
        ilmd["cbvmda:lotNumber"] = text_of(row[6]);
        if (const std::string best_before = text_of(row[8]); !best_before.empty())
            ilmd["cbvmda:bestBeforeDate"] = best_before;
        if (const auto kg = kilograms(text_of(row[7]))) ilmd["cbvmda:netWeight"] = *kg;
        event["ilmd"] = std::move(ilmd);
    }
    return event;
}

// A token key gives its token directly. A serial key gives every token that weighing_details lists
// for that serial and GTIN, which may be none or several. Other key kinds add nothing here.
std::vector<std::string> tokens_of(db::Connection& connection, const std::vector<EpcKey>& keys) {
    std::vector<std::string> tokens;
    for (const auto& key : keys) {
        if (key.kind == EpcKey::Kind::box_token) tokens.push_back(key.token);
        if (key.kind != EpcKey::Kind::box_serial) continue;
        for (const auto& row : connection.execute("SELECT qr_token FROM weighing_details WHERE serial = ? AND gtin = ?",
                                                  {key.serial, key.gtin14})
                                   .rows)
            tokens.push_back(row[0].text());
    }
    return tokens;
}

// URIs that read_epc cannot read are dropped, so a list made only of unreadable URIs resolves
// empty and matches nothing. child_of collects closed pallets that list one of the boxes now or
// had it removed after their close, with UNION dropping repeats.
Resolved resolve(db::Connection& connection, const std::vector<std::string>& uris, const EpcisSite& site) {
    std::vector<EpcKey> keys;
    Resolved resolved;
    for (const auto& uri : uris)
        if (auto key = read_epc(site.public_url, uri)) {
            if (key->kind == EpcKey::Kind::pallet) resolved.ssccs.push_back(key->sscc);
            else keys.push_back(std::move(*key));
        }
    resolved.tokens = tokens_of(connection, keys);
    if (!resolved.tokens.empty()) {
        Sql sql;
        sql << "SELECT b.pallet_id FROM pallet_boxes b JOIN pallets p ON p.id = b.pallet_id "
               "WHERE p.closed_at IS NOT NULL AND ";
        in_list(sql, "b.qr_token", resolved.tokens);
        sql << " UNION SELECT p.id FROM audit_log a JOIN pallets p ON p.id = a.record_id " << CLOSE_ROW
            << "WHERE a.action = 'remove_box' AND ";
        in_list(sql, "a.qr_token", resolved.tokens);
        sql << " AND " << AFTER_CLOSE;
        for (const auto& row : connection.execute(sql.text, sql.params).rows)
            resolved.child_of.push_back(row[0].integer());
    }
    return resolved;
}

// No location filter passes every event. Every event here is at the site's one location, so a
// filter matches only when one of its URIs names the site's GLN, and it never matches on a site
// without a GLN.
bool location_matches(const std::optional<std::vector<std::string>>& asked, const EpcisSite& site) {
    if (!asked) return true;
    if (site.gln.empty()) return false;
    return std::any_of(asked->begin(), asked->end(), [&](const std::string& uri) {
        const auto gln = read_location_gln(uri);
        return gln && *gln == site.gln;
    });
}

// Joins the parts with UNION ALL, moving each part's params after those of the parts before it, so
// placeholders and values stay in step.
std::vector<db::Row> select_rows(db::Connection& connection, const Filters& filters, const std::optional<Cursor>& after,
                                 Order order, long long limit) {
    Sql sql;
    int parts = 0;
    for (const Source& source : SOURCES) {
        Sql part;
        if (!part_of(source, filters, after, order, limit, part)) continue;
        if (parts++) sql << " UNION ALL ";
        sql << part.text;
        sql.params.insert(sql.params.end(), std::make_move_iterator(part.params.begin()),
                          std::make_move_iterator(part.params.end()));
    }
    // When no source applies, no statement is run.
    if (parts == 0) return {};
    const char* direction = order.descending ? " DESC" : "";
    // Sorts by t or rt, then kind, then rid, all in one direction; part_of's cursor condition
    // continues exactly this order.
    sql << " ORDER BY " << (order.by_record_time ? "rt" : "t") << direction << ", kind" << direction << ", rid" << direction << " LIMIT ?";
    sql.bind(limit);
    return connection.execute(sql.text, sql.params).rows;
}

}  // namespace

// Formats the offset as ±hh:mm: -19800 seconds is 330 minutes and gives '-05:30', and zero gives
// '+00:00'.
std::string ZoneOffset::text() const {
    const int minutes = (seconds < 0 ? -seconds : seconds) / 60;
    return std::string(seconds < 0 ? "-" : "+") + two(minutes / 60) + ":" + two(minutes % 60);
}

// The database's local zone against UTC, read from its own clock and rounded to the nearest
// minute. For example, 3599 becomes (3599 + 30) / 60 * 60 = 3600, and -3601 becomes -3600. Bounds
// are shifted by this offset, and event times carry it.
ZoneOffset database_offset(db::Connection& connection) {
    const auto rows = connection.execute("SELECT TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), NOW())").rows;
    long long seconds = rows.at(0)[0].integer();
    seconds = (seconds >= 0 ? seconds + 30 : seconds - 30) / 60 * 60;
    return {static_cast<int>(seconds)};
}

// Reads one page: at most limit events after the cursor. It fetches limit + 1 rows to learn
// whether more follow, keeps limit of them, and sets last to the final row's time, kind and row
// for the next page.
EventPage select_events(db::Connection& connection, const EventQuery& query, const EpcisSite& site,
                        const Scope& scope, const std::optional<Cursor>& after, long long limit) {
    EventPage page;
    // An empty set of kinds or a non-positive limit gives an empty page without running any query.
    if (!query.any_kind() || limit <= 0) return page;
    if (!location_matches(query.biz_locations, site) || !location_matches(query.read_points, site)) return page;
    const ZoneOffset offset = database_offset(connection);
    Filters filters;
    filters.kinds = query.kinds;
    // UTC milliseconds become database local text: from_ms 1500 with an offset of 3600 becomes
    // local_text(2 + 3600).
    if (query.from_ms) filters.from_local = local_text(ceil_seconds(*query.from_ms) + offset.seconds);
    if (query.until_ms) filters.until_local = local_text(ceil_seconds(*query.until_ms) + offset.seconds);
    if (query.record_from_ms)
        filters.record_from_local = local_text(ceil_seconds(*query.record_from_ms) + offset.seconds);
    if (query.record_until_ms)
        filters.record_until_local = local_text(ceil_seconds(*query.record_until_ms) + offset.seconds);
    filters.lots = query.lots;
    if (query.match_epc) filters.epc = resolve(connection, *query.match_epc, site);
    if (query.match_parent) filters.parent = resolve(connection, *query.match_parent, site);
    if (query.match_any) filters.any = resolve(connection, *query.match_any, site);
    // A partner scope limits every source to what was despatched to that partner; no partner GLN
    // means no such limit.
    filters.partner_gln = scope.partner_gln;

    const Order order{query.by_record_time, query.descending};
    auto rows = select_rows(connection, filters, after, order, limit + 1);
    if (static_cast<long long>(rows.size()) > limit) {
        page.more = true;
        rows.erase(rows.begin() + limit, rows.end());
    }
    const Related found = related(connection, rows, site);
    for (const auto& row : rows) page.events.push_back(make_event(row, site, offset, found));
    // The cursor's time is rt or t to match the order, in the same text that compare later binds.
    if (!rows.empty())
        page.last = Cursor{rows.back()[order.by_record_time ? RECORD_TIME : EVENT_TIME].text(),
                           static_cast<int>(rows.back()[0].integer()), rows.back()[2].integer()};
    return page;
}

// Looks up one event by its ID. read_event_id gives the kind and row, and the same query path runs
// for only that kind and row, under the caller's scope. The first row in event-time order is used,
// and the ID rebuilt from it must equal the one asked, so a row that now holds another box, pallet
// or despatch time is not found.
std::optional<Json> find_event(db::Connection& connection, std::string_view event_id, const EpcisSite& site,
                               const Scope& scope) {
    const auto ref = read_event_id(event_id);
    if (!ref) return std::nullopt;
    Filters filters;
    filters.kinds[static_cast<int>(ref->kind)] = true;
    filters.partner_gln = scope.partner_gln;
    filters.row = ref->row;
    const auto rows = select_rows(connection, filters, std::nullopt, Order{}, 2);
    if (rows.empty()) return std::nullopt;
    const ZoneOffset offset = database_offset(connection);
    Json event = make_event(rows.front(), site, offset, related(connection, rows, site));
    if (event["eventID"].get<std::string>() != event_id) return std::nullopt;
    return event;
}

// Wraps a page's events in an EPCIS query document with the standard's JSON-LD context, as a
// SimpleEventQuery result, with creation_date set from the caller's value.
Json query_document(std::vector<Json> events, const std::string& creation_date) {
    Json document;
    document["@context"] = Json::array({"https://ref.gs1.org/standards/epcis/2.0.0/epcis-context.jsonld"});
    document["type"] = "EPCISQueryDocument";
    document["schemaVersion"] = "2.0";
    document["creationDate"] = creation_date;
    Json results;
    results["queryName"] = "SimpleEventQuery";
    results["resultsBody"]["eventList"] = std::move(events);
    document["epcisBody"]["queryResults"] = std::move(results);
    return document;
}

}  // namespace tarnvik::epcis
