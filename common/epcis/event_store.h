#pragma once

#include "common/db/connection.h"
#include "common/epcis/identifiers.h"
#include "common/epcis/query.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// The traceability events, derived by query from the records each time they are asked
// for; nothing of them is stored. An event exists exactly while its record does:
//   commissioning    ObjectEvent ADD        a box's requests row, or after its withdrawal
//                                           the audit_log 'delete' row that kept its facts
//   decommissioning  ObjectEvent DELETE     that audit_log 'delete' row
//   packing          AggregationEvent ADD   a closed (or despatched) pallet; its children are
//                                           the boxes on it when it was closed: those on it
//                                           now and those taken off it since
//   unpacking        AggregationEvent DELETE  an audit_log 'remove_box' row written after the
//                                           pallet's 'close_pallet' row
//   shipping         ObjectEvent OBSERVE    a despatched shipment, its pallets as the EPCs
// An event's recordTime is when its record reached the database: a box's stored_at (a box
// stored before that was kept: its packing day, as its eventTime), else the row's own time.
namespace tarnvik::epcis {

using Json = nlohmann::ordered_json;

// What the site adds to the records: the address its EPCs are made under and its GLN.
struct EpcisSite {
    std::string public_url;  // [verification] public_url
    std::string gln;         // [gs1] gln; "": the events carry no location
};

// Whose events a caller may see: every event, or those of the shipments to one GLN, of
// their pallets and of the boxes on them.
struct Scope {
    std::optional<std::string> partner_gln;
    static Scope everything() { return {}; }
    static Scope partner(std::string gln) { return {std::move(gln)}; }
};

// Where a page ended: the last event's time it was ordered by, event or record time (the
// database's local time), its kind and row.
struct Cursor {
    std::string time;  // YYYY-MM-DD HH:MM:SS
    int kind = 0;
    long long row = 0;
};

struct EventPage {
    std::vector<Json> events;
    std::optional<Cursor> last;  // of the last event returned
    bool more = false;           // another event follows the last
};

// The events the query selects after `after` in its order, at most `limit`.
EventPage select_events(db::Connection& connection, const EventQuery& query, const EpcisSite& site,
                        const Scope& scope, const std::optional<Cursor>& after, long long limit);

// The event of an ID within the scope; nothing for an unknown ID or one outside it.
std::optional<Json> find_event(db::Connection& connection, std::string_view event_id, const EpcisSite& site,
                               const Scope& scope);

// The EPCISQueryDocument around a list of events.
Json query_document(std::vector<Json> events, const std::string& creation_date);

// The database's offset from UTC now, as "+01:00", and in seconds.
struct ZoneOffset {
    int seconds = 0;
    std::string text() const;
};
ZoneOffset database_offset(db::Connection& connection);

}  // namespace tarnvik::epcis
