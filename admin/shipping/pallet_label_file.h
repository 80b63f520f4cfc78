#pragma once

#include "admin/shipping/pallets.h"
#include "common/site_settings.h"

namespace tarnvik::admin::shipping {

// What closing a pallet at this site takes: [gs1], the public address, the label folder
// under the documents folder and the label drawn at the [pallet] size and [label] dpi.
PalletSite site_of(const SiteSettings& settings);

// Sends the label to the [label] printer when printing is on; the failure as an English
// sentence, or nothing when it printed or printing is off.
std::optional<std::string> print_pallet_label(const LabelSettings& label, const std::filesystem::path& path);

}  // namespace tarnvik::admin::shipping
