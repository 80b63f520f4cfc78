#pragma once

#include "common/gs1.h"            // gs1::Day
#include "common/site_settings.h"  // PalletLabelSize { a6, a5 }

#include <filesystem>
#include <optional>
#include <string>

namespace tarnvik::label {

struct PalletLabelContent {
    std::string company_name;
    std::string company_address;
    std::string sscc;          // 18 digits
    std::string gtin;          // the boxes' GTIN (14 digits), empty for a batch without one
    std::string product_name;  // shown under CONTENT
    int count = 0;             // boxes on the pallet
    long long net_grams = 0;   // the sum of the boxes' net grams as their labels carry them
    std::string batch;
    std::optional<gs1::Day> best_before;  // when all boxes share it
    std::string address;       // <public_url>/00/<SSCC>, for the QR code
};

struct PalletLabelMade {
    std::string path;
    bool text_only = false;  // some data fit no barcode and is printed as text only
};

// Draws the label at `dpi` (the printer's resolution) and writes <folder>/pallet_<SSCC>.png
// (with its resolution tag); throws when it cannot.
PalletLabelMade write_pallet_label_png(const PalletLabelContent& content, PalletLabelSize size, int dpi,
                                       const std::filesystem::path& folder);

}  // namespace tarnvik::label
