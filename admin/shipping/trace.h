#pragma once

#include "admin/shipping/pallets.h"
#include "common/clock.h"
#include "common/db/connection.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnvik::admin::shipping {

// What a traced code named.
enum class TraceKind { nothing, batch, box, pallet };

// A box of a trace, present or withdrawn, with the pallet that holds it.
struct TracedBox {
    std::string token;
    std::string batch;
    std::string gtin;
    std::string serial;
    std::string product;
    std::string net_kg;        // as the box's record holds it
    std::string packed;        // YYYY-MM-DD
    std::string best_before;   // YYYY-MM-DD; empty when none
    std::string withdrawn_on;  // YYYY-MM-DD when its record was deleted; empty while it stands
    std::optional<long long> pallet_id;
    bool operator==(const TracedBox&) const = default;
};

struct TracedPallet {
    long long id = 0;
    std::string sscc;  // empty while open
    PalletState state = PalletState::open;
    long long boxes = 0;  // every box on it now, traced or not
    std::optional<long long> shipment_id;
    bool operator==(const TracedPallet&) const = default;
};

struct TracedShipment {
    long long id = 0;
    std::string despatch_date;  // YYYY-MM-DD; empty until it is despatched
    std::string recipient;
    std::string street;
    std::string city;
    std::string gln;
    std::string order_number;
    bool operator==(const TracedShipment&) const = default;
};

struct Trace {
    TraceKind kind = TraceKind::nothing;
    std::string subject;  // the batch number, the box's token or the pallet's SSCC
    std::vector<TracedBox> boxes;  // in the order they were weighed
    std::vector<TracedPallet> pallets;
    std::vector<TracedShipment> shipments;

    long long counted_boxes() const;  // the boxes that were not withdrawn
    long long net_grams() const;      // of those
    long long withdrawn_boxes() const;
    const TracedPallet* pallet(long long id) const;
    const TracedShipment* shipment(long long id) const;
};

// Follows what was typed to the boxes, pallets and shipments it concerns:
//  - a box's code, in any form the Pallets window's Scan takes: that box, its pallet and
//    its shipment;
//  - a pallet's SSCC (00 and 18 digits, with or without ]C1, its /00/ address or the 18
//    digits): the boxes on it and its shipment;
//  - anything else, and a code that names no box or pallet, as a batch number: every box
//    of the batch, the pallets they are on and the shipments that carried them.
// Withdrawn boxes are listed with the day their record was deleted. A few queries
// whatever the number of boxes.
Trace trace(db::Connection& connection, const std::string& typed);

// The CSV file of a trace: one row per box, withdrawn ones too, under the heading keys
// TRACE_CSV_HEADINGS; `site` is the [gs1] company name.
extern const std::vector<const char*> TRACE_CSV_HEADINGS;
std::vector<std::vector<std::string>> trace_csv_rows(const Trace& trace, const std::string& site);

// "trace_<subject part>_<YYYY-MM-DD_HH-MM-SS>.csv", the subject made safe for a file name
// as a packing list's batch is; copy n > 0 puts "(n)" before ".csv".
std::string trace_csv_file_name(const std::string& subject, const LocalDateTime& moment, int copy = 0);

}  // namespace tarnvik::admin::shipping
