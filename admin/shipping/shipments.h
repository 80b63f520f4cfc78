#pragma once

#include "admin/reports/packing_list.h"
#include "common/db/connection.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::admin::shipping {

// What the administrator typed for a shipment, as typed.
struct ShipmentFields {
    std::string recipient;
    std::string street;
    std::string city;
    std::string gln;            // optional
    std::string order_number;   // optional
    std::string despatch_date;  // YYYY-MM-DD
};

// One pallet of a shipment as its despatch note lists it.
struct ShippedPallet {
    std::string sscc;
    std::string gtin;
    std::string batch;
    long long count = 0;
    long long net_grams = 0;
    bool operator==(const ShippedPallet&) const = default;
};

// The fields checked: refuses a GLN with a wrong check digit and a date that is not
// YYYY-MM-DD; the date as the database takes it.
db::Date checked_despatch_date(const ShipmentFields& fields);

// A new open shipment; its number.
long long new_shipment(db::Connection& connection, const std::string& actor);

// The newest shipment not yet despatched, to carry on with; nothing when every one was.
std::optional<long long> open_shipment(db::Connection& connection);

// Puts the closed pallet a scanner's text names into the open shipment; its SSCC.
std::string add_pallet(db::Connection& connection, long long shipment_id, const std::string& typed);

std::vector<ShippedPallet> shipment_pallets(db::Connection& connection, long long shipment_id);

struct DespatchedShipment {
    std::filesystem::path note;  // the despatch note written
    std::vector<ShippedPallet> pallets;
};
// Ends the shipment: its pallets can no longer change; writes its despatch note into
// `folder` under a new name.
DespatchedShipment despatch(db::Connection& connection, long long shipment_id, const ShipmentFields& fields,
                            const std::filesystem::path& folder, const std::string& actor);

// "despatch_note_<number>_<YYYY-MM-DD_HH-MM-SS>.pdf"; copy n > 0 puts "(n)" before ".pdf".
std::string despatch_note_file_name(long long shipment_id, const LocalDateTime& moment, int copy = 0);

}  // namespace tarnvik::admin::shipping
