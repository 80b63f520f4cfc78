#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The identifiers that traceability events carry: what a box, a pallet and the site are
// called in them, and each event's own ID.
namespace tarnvik::epcis {

// What an event's EPC names, read back from a query: a box by its GS1 keys or by its
// record's token, or a pallet by its SSCC.
struct EpcKey {
    enum class Kind { box_serial, box_token, pallet };
    Kind kind = Kind::box_token;
    std::string gtin14;  // box_serial
    std::string serial;  // box_serial
    std::string token;   // box_token
    std::string sscc;    // pallet
};

// <public_url>/01/<gtin>/21/<serial>: a box's EPC as a GS1 Digital Link without lot or data
// attributes; a box weighed for a batch without a GTIN is <public_url>/request/<token>.
std::string box_epc(std::string_view public_url, std::string_view gtin14, std::string_view serial,
                    std::string_view token);
// <public_url>/00/<SSCC>.
std::string pallet_epc(std::string_view public_url, std::string_view sscc);
// <public_url>/414/<GLN>: a location; <public_url>/417/<GLN>: a party.
std::string location_id(std::string_view public_url, std::string_view gln);
std::string party_id(std::string_view public_url, std::string_view gln);

// Reads an EPC as a query gives it: a Digital Link of any domain (…/01/<gtin>[/10/<lot>]/21/<serial>,
// …/00/<sscc>), <public_url>/request/<token>, or the pure-identity URNs
// urn:epc:id:sgtin:<prefix>.<item>.<serial> and urn:epc:id:sscc:<prefix>.<serial>. Nothing for
// anything else: it names nothing this site made.
std::optional<EpcKey> read_epc(std::string_view public_url, std::string_view uri);

// The GLN a location URI names: …/414/<gln> or urn:epc:id:sgln:<prefix>.<location>.0.
std::optional<std::string> read_location_gln(std::string_view uri);

// The five kinds of events derived from the records.
enum class EventKind : int {
    commissioning = 0,    // a box stored
    decommissioning = 1,  // a box withdrawn
    packing = 2,          // a pallet closed
    unpacking = 3,        // a box taken off a closed pallet
    shipping = 4,         // a shipment despatched
};
inline constexpr int EVENT_KIND_COUNT = 5;

// A stable event ID: "urn:uuid:" and a version 8 UUID that carries the kind, the record's
// row number and 70 bits of a hash of the kind and the record's own key (a box's token, a
// pallet's SSCC), so the same record gives the same ID on every query and an ID can be
// looked up by its row without storing it.
std::string event_id(EventKind kind, long long row, std::string_view natural_key);

struct EventRef {
    EventKind kind = EventKind::commissioning;
    long long row = 0;
};
// The kind and row an ID names; nothing for a text that is no ID of ours. The caller
// compares the ID made from the row it finds with the one asked for.
std::optional<EventRef> read_event_id(std::string_view id);

// RFC 4648 base64url without padding, and back (nothing for a malformed text).
std::string base64url(std::string_view bytes);
std::optional<std::string> from_base64url(std::string_view text);

// The first `bytes` bytes of BLAKE2b of the text.
std::string short_hash(std::string_view text, std::size_t bytes);

}  // namespace tarnvik::epcis
