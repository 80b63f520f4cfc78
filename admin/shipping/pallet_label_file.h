#pragma once

#include "admin/shipping/pallets.h"
#include "common/site_settings.h"

namespace tarnvik::admin::shipping {

// What closing a pallet at this site takes: [gs1], the public address, the label folder
// under the documents folder and the label drawn at the [pallet] size and [label] dpi.
PalletSite site_of(const SiteSettings& settings);

}  // namespace tarnvik::admin::shipping
