#pragma once

#include "common/db/connection.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnvik::verify {

// A box on a pallet, with the address of its own page.
struct PalletBox {
    std::string address;  // what the box label's QR code carries
    std::string name;     // what the link reads: the GS1 serial, else the token
    std::string weight;   // as stored in requests; empty for a withdrawn box
    bool withdrawn = false;  // its record is gone
    db::Value withdrawn_on;  // the day of its deletion, when the audit trail holds one
};

struct PalletShipment {
    db::Value despatch_date;
    std::string recipient_city;
};

// What the pallet page shows. Empty texts and NULL values are left off the page.
struct PalletFacts {
    std::string sscc;
    std::string company;
    std::string product;
    std::string gtin;
    std::string batch;
    db::Value best_before;
    db::Value closed_at;  // DATETIME text, "YYYY-MM-DD HH:MM:SS"
    std::optional<PalletShipment> shipment;
    std::vector<PalletBox> boxes;  // in the order they went on, withdrawn ones too
};

// The page of a closed or despatched pallet: its facts, the count and summed net weight
// of the boxes still there, and every box as a link, a withdrawn one marked.
std::string render_pallet_page(const PalletFacts& pallet);

}  // namespace tarnvik::verify
