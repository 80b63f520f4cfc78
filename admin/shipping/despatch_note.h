#pragma once

#include "admin/reports/packing_list.h"
#include "admin/shipping/shipments.h"

#include <vector>

namespace tarnvik::admin::shipping {

// The pages of a despatch note: the recipient's block, then one line per pallet (SSCC,
// GTIN, batch, boxes, net kg) and the totals on the last page. render_packing_list
// makes the PDF.
std::vector<PageContent> despatch_note_pages(long long shipment_id, const ShipmentFields& fields,
                                             const std::vector<ShippedPallet>& pallets);

}  // namespace tarnvik::admin::shipping
