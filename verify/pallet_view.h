#pragma once

#include "common/db/connection.h"
#include "common/site_settings.h"
#include "verify/pallet_page.h"
#include "verify/record_lookup.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::verify {

// What the site's settings add to a pallet's rows.
struct PalletSite {
    std::string public_url = DEFAULT_PUBLIC_URL;  // [verification], as the labels' QR codes carry it
    std::string company_name;                     // [gs1], for a pallet that keeps no name of its own
};

// The closed or despatched pallet of the SSCC with its shipment and boxes, each box with
// what its requests row holds or, when that is gone, what its deletion kept; nothing for
// an open, unknown or malformed SSCC, or a database without pallets. One statement.
// Database failures are thrown as db::DbError.
std::optional<PalletFacts> read_pallet(db::Connection& connection, std::string_view sscc, const PalletSite& site);

// 200 with the pallet's page, or 404 with the not-found page.
PageAnswer pallet_view(db::Connection& connection, std::string_view sscc, const PalletSite& site);

}  // namespace tarnvik::verify
