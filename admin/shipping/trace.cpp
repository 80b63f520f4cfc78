/*
 * Answers a traceability query with a fixed number of statements. trace reads the text first as a
 * pallet's SSCC, then as a box code, then as a batch number, and keeps the first reading that
 * finds something. boxes_of fetches the matching boxes, standing and deleted, in one UNION query.
 * add_pallets_and_shipments then gathers the distinct pallet ids into one IN query, and the
 * shipment ids of those pallets into another. The Trace it returns holds the three lists side by
 * side, joined by id through its lookups and in the CSV rows.
 */
#include "admin/shipping/trace.h"

#include "admin/reports/packing_list.h"
#include "admin/reports/saved_file.h"
#include "common/gs1.h"
#include "common/scan_code.h"

#include <set>

namespace tarnvik::admin::shipping {

namespace {

std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.display(); }

std::string trimmed(const std::string& text) {
    // The blanks are the six ASCII whitespace characters. Text made only of them becomes empty,
    // which trace treats as nothing typed.
    constexpr const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The boxes of a trace in one statement: those whose records stand, then those whose
// records were deleted (their facts kept by the audit trail), each with its pallet. The
// filters are fixed texts; only the values travel as parameters.
struct BoxFilter {
    // The standing filter applies to the requests row and the withdrawn filter to the audit_log
    // row. For a pallet, both halves filter on pallet_boxes.
    const char* standing;
    const char* withdrawn;
};
constexpr BoxFilter BY_BATCH{"r.batch = ?", "a.batch = ?"};
constexpr BoxFilter BY_TOKEN{"r.qr_token = ?", "a.qr_token = ?"};
constexpr BoxFilter BY_PALLET{"b.pallet_id = ?", "b.pallet_id = ?"};

std::string boxes_statement(const BoxFilter& filter) {
    // The second half takes only delete entries whose token has no requests row, so a token that
    // still has a record is listed once, as standing. Its columns line up by position with the
    // first half's aliases: the delete entry's time becomes withdrawn_on, while the first half's
    // NULL leaves withdrawn_on empty.
    return std::string(
               "SELECT r.id AS record, r.qr_token, r.batch, r.weight, DATE_FORMAT(r.date, '%Y-%m-%d') AS packed, "
               "NULL AS withdrawn_on, d.gtin, d.serial, d.product_name, "
               "DATE_FORMAT(d.best_before, '%Y-%m-%d') AS best_before, b.pallet_id "
               "FROM requests r LEFT JOIN weighing_details d ON d.qr_token = r.qr_token "
               "LEFT JOIN pallet_boxes b ON b.qr_token = r.qr_token WHERE ") +
           filter.standing +
           " UNION ALL "
           "SELECT a.record_id, a.qr_token, a.batch, a.weight, DATE_FORMAT(a.date, '%Y-%m-%d'), "
           "DATE_FORMAT(a.time, '%Y-%m-%d'), d.gtin, d.serial, d.product_name, "
           "DATE_FORMAT(d.best_before, '%Y-%m-%d'), b.pallet_id "
           "FROM audit_log a LEFT JOIN requests r ON r.qr_token = a.qr_token "
           "LEFT JOIN weighing_details d ON d.qr_token = a.qr_token "
           "LEFT JOIN pallet_boxes b ON b.qr_token = a.qr_token "
           "WHERE a.action = 'delete' AND r.id IS NULL AND " +
           filter.withdrawn + " ORDER BY record, qr_token";
}

std::vector<TracedBox> boxes_of(db::Connection& connection, const BoxFilter& filter, const db::Param& value) {
    std::vector<TracedBox> boxes;
    // seen holds each token kept so far. A row with an empty token is never treated as a
    // duplicate.
    std::set<std::string> seen;
    // The same value fills both placeholders, one in each half of the UNION.
    for (const auto& row : connection.execute(boxes_statement(filter), {value, value}).rows) {
        TracedBox box;
        box.token = text_of(row["qr_token"]);
        // A record deleted twice over (a retried delete) is still one box.
        if (!box.token.empty() && !seen.insert(box.token).second) continue;
        box.batch = text_of(row["batch"]);
        box.net_kg = text_of(row["weight"]);
        box.packed = text_of(row["packed"]);
        box.withdrawn_on = text_of(row["withdrawn_on"]);
        box.gtin = text_of(row["gtin"]);
        box.serial = text_of(row["serial"]);
        box.product = text_of(row["product_name"]);
        box.best_before = text_of(row["best_before"]);
        if (!row["pallet_id"].is_null()) box.pallet_id = row["pallet_id"].integer();
        boxes.push_back(std::move(box));
    }
    return boxes;
}

std::string placeholders(std::size_t count) {
    std::string text;
    // A count of 3 gives "?, ?, ?". Both callers return early on an empty set, so a count of 0
    // never reaches the SQL.
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
    return text;
}

std::vector<TracedPallet> pallets_of(db::Connection& connection, const std::set<long long>& ids) {
    if (ids.empty()) return {};
    // The ids go in as parameters in set order, which is ascending.
    std::vector<db::Param> params(ids.begin(), ids.end());
    const auto rows = connection.execute(
        "SELECT p.id, p.sscc, p.state, p.label_out_of_date, p.shipment_id, "
        "(SELECT COUNT(*) FROM pallet_boxes c WHERE c.pallet_id = p.id) AS boxes "
        "FROM pallets p WHERE p.id IN (" + placeholders(ids.size()) + ") ORDER BY p.id",
        params).rows;
    std::vector<TracedPallet> pallets;
    for (const auto& row : rows) {
        TracedPallet pallet;
        pallet.id = row["id"].integer();
        pallet.sscc = text_of(row["sscc"]);
        const std::string state = text_of(row["state"]);
        // 'open' and 'despatched' are taken as stored. Any other state becomes label_out_of_date
        // when that flag is set, and closed otherwise; a 'closed' pallet with label_out_of_date =
        // 1, for example, shows as label_out_of_date.
        pallet.state = state == "open"         ? PalletState::open
                       : state == "despatched" ? PalletState::despatched
                       : row["label_out_of_date"].integer() ? PalletState::label_out_of_date
                                                            : PalletState::closed;
        // This counts every pallet_boxes row of the pallet, not only the traced boxes, so a batch
        // trace may list 3 boxes on a pallet that shows 40.
        pallet.boxes = row["boxes"].integer();
        if (!row["shipment_id"].is_null()) pallet.shipment_id = row["shipment_id"].integer();
        pallets.push_back(std::move(pallet));
    }
    return pallets;
}

std::vector<TracedShipment> shipments_of(db::Connection& connection, const std::set<long long>& ids) {
    if (ids.empty()) return {};
    std::vector<db::Param> params(ids.begin(), ids.end());
    const auto rows = connection.execute(
        "SELECT id, DATE_FORMAT(despatch_date, '%Y-%m-%d') AS despatch_date, recipient_name, recipient_street, "
        "recipient_city, recipient_gln, order_number FROM shipments WHERE id IN (" + placeholders(ids.size()) +
        ") ORDER BY id",
        params).rows;
    std::vector<TracedShipment> shipments;
    for (const auto& row : rows)
        shipments.push_back({row["id"].integer(), text_of(row["despatch_date"]), text_of(row["recipient_name"]),
                             text_of(row["recipient_street"]), text_of(row["recipient_city"]),
                             text_of(row["recipient_gln"]), text_of(row["order_number"])});
    return shipments;
}

// The pallets and shipments of the boxes found, `pallet_id` too when the trace is of a
// pallet that holds no box now.
void add_pallets_and_shipments(db::Connection& connection, Trace& trace, std::optional<long long> pallet_id) {
    std::set<long long> pallet_ids;
    // The traced pallet's own id is added first, so a pallet with no boxes still appears together
    // with its shipment.
    if (pallet_id) pallet_ids.insert(*pallet_id);
    for (const auto& box : trace.boxes)
        if (box.pallet_id) pallet_ids.insert(*box.pallet_id);
    trace.pallets = pallets_of(connection, pallet_ids);
    // Shipments come only from the pallets found, so a box on no pallet has no shipment. The sets
    // keep each pallet and each shipment once, however many boxes share it.
    std::set<long long> shipment_ids;
    for (const auto& pallet : trace.pallets)
        if (pallet.shipment_id) shipment_ids.insert(*pallet.shipment_id);
    trace.shipments = shipments_of(connection, shipment_ids);
}

// The token of the box a scanned code names, whether its record stands or was deleted.
std::optional<std::string> box_token(db::Connection& connection, const ScanCode& code) {
    // A token code needs no lookup. A GTIN with a serial is turned into a token through
    // weighing_details, and any other kind of code yields nothing.
    if (code.kind == ScanKind::BoxToken) return code.token;
    if (code.kind != ScanKind::BoxSerial) return std::nullopt;
    const auto rows = connection.execute("SELECT qr_token FROM weighing_details WHERE gtin = ? AND serial = ?",
                                         {code.gtin14, code.serial}).rows;
    if (rows.empty()) return std::nullopt;
    return text_of(rows.front()[0]);
}

}  // namespace

long long Trace::counted_boxes() const {
    long long count = 0;
    // The bool adds 1 for a box with an empty withdrawn_on and 0 for any other box.
    for (const auto& box : boxes) count += box.withdrawn_on.empty();
    return count;
}

long long Trace::net_grams() const {
    long long grams = 0;
    for (const auto& box : boxes)
        if (box.withdrawn_on.empty()) grams += gs1::net_grams(box.net_kg).value_or(0);
    return grams;
}

// With 12 boxes of which 10 stand, this gives 2.
long long Trace::withdrawn_boxes() const { return static_cast<long long>(boxes.size()) - counted_boxes(); }

const TracedPallet* Trace::pallet(long long id) const {
    // A linear search. The pointer points into pallets and is valid only while that vector is left
    // unchanged.
    for (const auto& pallet : pallets)
        if (pallet.id == id) return &pallet;
    return nullptr;
}

const TracedShipment* Trace::shipment(long long id) const {
    for (const auto& shipment : shipments)
        if (shipment.id == id) return &shipment;
    return nullptr;
}

Trace trace(db::Connection& connection, const std::string& typed) {
    const std::string text = trimmed(typed);
    Trace found;
    if (text.empty()) return found;
    const ScanCode code = read_scan_code(text);
    // A pallet's SSCC is tried first. An SSCC that names no pallet falls through to the box
    // reading and then the batch reading.
    if (code.kind == ScanKind::Pallet) {
        const auto rows = connection.execute("SELECT id FROM pallets WHERE sscc = ?", {code.sscc}).rows;
        if (!rows.empty()) {
            const long long pallet_id = rows.front()[0].integer();
            // A pallet that is found is reported even when it holds no box, unlike the box reading
            // below, which needs at least one row.
            found.kind = TraceKind::pallet;
            found.subject = code.sscc;
            found.boxes = boxes_of(connection, BY_PALLET, pallet_id);
            add_pallets_and_shipments(connection, found, pallet_id);
            return found;
        }
    }
    if (const auto token = box_token(connection, code)) {
        found.boxes = boxes_of(connection, BY_TOKEN, *token);
        // A token with no row, standing or deleted, falls through to the batch reading.
        if (!found.boxes.empty()) {
            found.kind = TraceKind::box;
            found.subject = *token;
            add_pallets_and_shipments(connection, found, std::nullopt);
            return found;
        }
    }
    // Batch numbers are free text: one may look like a code that names nothing.
    found.boxes = boxes_of(connection, BY_BATCH, text);
    // When the batch finds nothing as well, kind stays nothing and subject stays empty.
    if (found.boxes.empty()) return found;
    found.kind = TraceKind::batch;
    found.subject = text;
    add_pallets_and_shipments(connection, found, std::nullopt);
    return found;
}

// The fifteen keys match, one for one and in order, the fifteen values that trace_csv_rows puts in
// each row.
const std::vector<const char*> TRACE_CSV_HEADINGS = {
    "csv_lot",         "col_gtin",  "csv_product",  "csv_net_quantity",      "csv_unit",
    "csv_packing_date", "col_best_before", "csv_site", "col_sscc",     "despatch_date",
    "recipient",       "csv_recipient_address", "recipient_gln", "order_number", "col_withdrawn"};

std::vector<std::vector<std::string>> trace_csv_rows(const Trace& trace, const std::string& site) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(trace.boxes.size());
    for (const auto& box : trace.boxes) {
        // A box on no pallet, or on a pallet in no shipment, gets empty pallet or shipment
        // columns.
        const TracedPallet* pallet = box.pallet_id ? trace.pallet(*box.pallet_id) : nullptr;
        const TracedShipment* shipment =
            pallet && pallet->shipment_id ? trace.shipment(*pallet->shipment_id) : nullptr;
        // A weight that net_grams can read is written out through kilograms_text, so readable
        // weights share one form; one it cannot read is written as stored.
        const auto grams = gs1::net_grams(box.net_kg);
        std::string address;
        if (shipment) {
            address = shipment->street;
            // The ", " goes in only when both street and city are present; "Main St" with an empty
            // city gives "Main St".
            if (!address.empty() && !shipment->city.empty()) address += ", ";
            address += shipment->city;
        }
        rows.push_back({box.batch, box.gtin, box.product, grams ? kilograms_text(*grams) : box.net_kg, "kg",
                        box.packed, box.best_before, site, pallet ? pallet->sscc : std::string(),
                        shipment ? shipment->despatch_date : std::string(),
                        shipment ? shipment->recipient : std::string(), address,
                        shipment ? shipment->gln : std::string(), shipment ? shipment->order_number : std::string(),
                        box.withdrawn_on});
    }
    return rows;
}

std::string trace_csv_file_name(const std::string& subject, const LocalDateTime& moment, int copy) {
    std::string name = "trace_" + packing_list_batch_part(subject) + "_" + file_time_stamp(moment);
    // Copy 0 adds no bracket; copy 1 ends the name with "(1).csv".
    if (copy > 0) name += "(" + std::to_string(copy) + ")";
    return name + ".csv";
}

}  // namespace tarnvik::admin::shipping
