/*
 * Lays out a despatch note as positioned text items on pages. The first page carries the heading,
 * the recipient block, an optional GLN and order number, the despatch date and the column
 * captions. Then comes one line per pallet at fixed columns, running onto new captioned pages when
 * the space above the total runs out. The last page ends with the totals of pallets, boxes and net
 * kilograms.
 */
#include "admin/shipping/despatch_note.h"

#include "admin/shipping/pallets.h"

namespace tarnvik::admin::shipping {

namespace {

// Page geometry in points, origin at the bottom-left corner, as the packing list's.
constexpr double HEADING_SIZE = 24;
constexpr double BODY_SIZE = 12;
constexpr double LEFT = 30;
constexpr double CAPTIONS_Y = 560;
constexpr double FIRST_LINE_Y = 540;
constexpr double LINE_STEP = 18;
constexpr double TOTAL_Y = 50;
// The lowest y a pallet line may use: one step plus a point above the total line. That is 50 + 18
// + 1 = 69, so each page holds 27 pallet lines, from 540 down to 72.
constexpr double LOWEST_LINE_Y = TOTAL_Y + LINE_STEP + 1;
// Left edges of the five columns, in the order of the captions and of each pallet's cells.
constexpr double COLUMNS[] = {30, 200, 330, 440, 500};

void add_captions(PageContent& page) {
    const char* captions[] = {"SSCC:", "GTIN:", "Batch:", "Boxes:", "Net kg:"};
    for (int i = 0; i < 5; ++i) page.push_back({BODY_SIZE, COLUMNS[i], CAPTIONS_Y, captions[i]});
}

}  // namespace

std::vector<PageContent> despatch_note_pages(long long shipment_id, const ShipmentFields& fields,
                                             const std::vector<ShippedPallet>& pallets) {
    std::vector<PageContent> pages(1);
    PageContent& first = pages.front();
    first.push_back({HEADING_SIZE, LEFT, 765, "DESPATCH NOTE " + std::to_string(shipment_id)});
    first.push_back({HEADING_SIZE, LEFT, 755, std::string(41, '_')});
    first.push_back({HEADING_SIZE, LEFT, 725, "RECIPIENT:"});
    first.push_back({BODY_SIZE, LEFT, 700, fields.recipient});
    first.push_back({BODY_SIZE, LEFT, 682, fields.street});
    first.push_back({BODY_SIZE, LEFT, 664, fields.city});
    // The optional lines take the next free slot from 640 downward, so the date line sits at 640,
    // 622 or 604.
    double y = 640;
    if (!fields.gln.empty()) {
        first.push_back({BODY_SIZE, LEFT, y, "GLN: " + fields.gln});
        y -= LINE_STEP;
    }
    if (!fields.order_number.empty()) {
        first.push_back({BODY_SIZE, LEFT, y, "Order number: " + fields.order_number});
        y -= LINE_STEP;
    }
    first.push_back({BODY_SIZE, LEFT, y, "Despatch date: " + fields.despatch_date});
    first.push_back({BODY_SIZE, LEFT, 575, std::string(80, '_')});
    add_captions(first);

    long long boxes = 0;
    long long grams = 0;
    y = FIRST_LINE_Y;
    for (const auto& pallet : pallets) {
        // The check comes before a pallet is written, so a new page is added only when a pallet
        // remains to be placed.
        if (y < LOWEST_LINE_Y) {
            pages.emplace_back();
            add_captions(pages.back());
            y = FIRST_LINE_Y;
        }
        const std::string cells[] = {pallet.sscc, pallet.gtin, pallet.batch, std::to_string(pallet.count),
                                     kilograms_text(pallet.net_grams)};
        for (int i = 0; i < 5; ++i) pages.back().push_back({BODY_SIZE, COLUMNS[i], y, cells[i]});
        boxes += pallet.count;
        // Net weights are summed in whole grams and formatted once, in the total line.
        grams += pallet.net_grams;
        y -= LINE_STEP;
    }
    // The total goes on the last page; with no pallets, the note is one page whose total reads 0
    // pallets, 0 boxes.
    pages.back().push_back({BODY_SIZE, LEFT, TOTAL_Y,
                            "Total: " + std::to_string(pallets.size()) + " pallets, " + std::to_string(boxes) +
                                " boxes, " + kilograms_text(grams) + " kg"});
    return pages;
}

}  // namespace tarnvik::admin::shipping
