/*
 * Keeps a shipment's life in the database. new_shipment makes an empty row, add_pallet puts
 * scanned pallets into it, and despatch ends it: it marks the shipment and its pallets despatched,
 * writes an audit entry and renders the despatch note. add_pallet and despatch each run in one
 * transaction that locks the shipment row and the rows it checks with FOR UPDATE, so a check and
 * the update that follows it see the same rows. Each refusal is a Refused that carries a text key
 * and the values for it, which the windows turn into a message in their own language.
 */
#include "admin/shipping/shipments.h"

#include "admin/reports/day_series.h"
#include "admin/reports/saved_file.h"
#include "admin/shipping/despatch_note.h"
#include "admin/shipping/pallets.h"
#include "common/gs1.h"
#include "common/scan_code.h"

namespace tarnvik::admin::shipping {

namespace {

// A NULL column reads as an empty string, so the state comparisons below treat a missing value as
// no match instead of failing.
std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.display(); }

// Throws Refused with a message key and the values its text fills in. Because it is noreturn, a
// caller may end a branch with it, as checked_despatch_date does before it reads `*day`.
[[noreturn]] void refuse(std::string key, std::vector<std::string> values = {}) {
    throw Refused({std::move(key), std::move(values)});
}

// A blank optional field is stored as SQL NULL rather than as an empty string; a blank GLN, for
// example, becomes NULL in recipient_gln.
db::Param optional_text(const std::string& text) {
    return text.empty() ? db::Param(db::Null{}) : db::Param(text);
}

}  // namespace

db::Date checked_despatch_date(const ShipmentFields& fields) {
    // The GLN is checked only when one was typed. It is checked before the date, so a wrong GLN
    // together with a bad date reports the GLN.
    if (!fields.gln.empty() && !gs1::gln_valid(fields.gln)) refuse("gln_wrong", {fields.gln});
    const auto day = parse_iso_date(fields.despatch_date);
    if (!day) refuse("dates_format");
    return *day;
}

long long new_shipment(db::Connection& connection, const std::string& actor) {
    // The recipient columns start empty and are filled only by despatch, from what was typed at
    // that moment.
    connection.execute(
        "INSERT INTO shipments (recipient_name, recipient_street, recipient_city, created_by) VALUES ('', '', '', ?)",
        {actor});
    // The id is read before the commit, on the same connection that did the insert.
    const auto id = static_cast<long long>(connection.last_insert_id());
    connection.commit();
    return id;
}

std::optional<long long> open_shipment(db::Connection& connection) {
    // When several shipments are open, the highest id wins; with shipments 7 and 9 open, the
    // result is 9.
    const auto rows =
        connection.execute("SELECT id FROM shipments WHERE state = 'open' ORDER BY id DESC LIMIT 1").rows;
    if (rows.empty()) return std::nullopt;
    return rows.front()[0].integer();
}

std::string add_pallet(db::Connection& connection, long long shipment_id, const std::string& typed) {
    // The text is parsed before any transaction starts, so text that is not a pallet code is
    // refused without touching the database, and the message shows it as typed.
    const ScanCode code = read_scan_code(typed);
    if (code.kind != ScanKind::Pallet) refuse("pallet_not_found_sscc", {typed});
    connection.begin();
    try {
        const auto rows = connection.execute(
            "SELECT p.id, p.state, p.shipment_id, p.label_out_of_date, "
            "DATE_FORMAT(s.despatch_date, '%Y-%m-%d') AS despatched_on "
            "FROM pallets p LEFT JOIN shipments s ON s.id = p.shipment_id WHERE p.sscc = ? FOR UPDATE",
            {code.sscc}).rows;
        // An SSCC that parses but names no pallet gets the same refusal key as text that is not a
        // pallet code at all.
        if (rows.empty()) refuse("pallet_not_found_sscc", {typed});
        const db::Row& pallet = rows.front();
        // The checks run in this order: despatched, stale label, in another shipment. A pallet
        // already in this shipment passes them all and is set to it again, so scanning the same
        // pallet twice changes nothing.
        if (text_of(pallet["state"]) == "despatched")
            refuse("pallet_despatched", {code.sscc, text_of(pallet["despatched_on"])});
        if (pallet["label_out_of_date"].integer()) refuse("pallet_label_stale", {code.sscc});
        if (!pallet["shipment_id"].is_null() && pallet["shipment_id"].integer() != shipment_id)
            refuse("pallet_in_shipment", {code.sscc, std::to_string(pallet["shipment_id"].integer())});
        // The shipment's state is read again under lock, because it may have been despatched since
        // the caller chose it.
        const auto shipment =
            connection.execute("SELECT state FROM shipments WHERE id = ? FOR UPDATE", {shipment_id}).rows;
        if (shipment.empty() || text_of(shipment.front()[0]) != "open")
            refuse("shipment_not_open", {std::to_string(shipment_id)});
        connection.execute("UPDATE pallets SET shipment_id = ? WHERE id = ?", {shipment_id, pallet["id"].integer()});
        connection.commit();
    } catch (...) {
        // Every exception, Refused included, rolls back first, so the row locks are released
        // before the exception reaches the caller.
        connection.rollback();
        throw;
    }
    return code.sscc;
}

std::vector<ShippedPallet> shipment_pallets(db::Connection& connection, long long shipment_id) {
    std::vector<ShippedPallet> pallets;
    const auto rows =
        connection.execute("SELECT id, sscc, batch FROM pallets WHERE shipment_id = ? ORDER BY id", {shipment_id}).rows;
    for (const auto& row : rows) {
        // pallet_label_data is called once for each pallet, and the rows come in pallet id order.
        const PalletLabelData data = pallet_label_data(connection, row["id"].integer(), "");
        pallets.push_back({text_of(row["sscc"]), data.gtin, text_of(row["batch"]), data.count, data.net_grams});
    }
    return pallets;
}

std::string despatch_note_file_name(long long shipment_id, const LocalDateTime& moment, int copy) {
    std::string name = "despatch_note_" + std::to_string(shipment_id) + "_" + file_time_stamp(moment);
    // For shipment 12 and copy 2 the name ends "(2).pdf"; copy 0 adds no bracket.
    if (copy > 0) name += "(" + std::to_string(copy) + ")";
    return name + ".pdf";
}

DespatchedShipment despatch(db::Connection& connection, long long shipment_id, const ShipmentFields& fields,
                            const std::filesystem::path& folder, const std::string& actor) {
    // The fields are checked before the transaction begins, so bad input never locks a row.
    const db::Date day = checked_despatch_date(fields);
    DespatchedShipment despatched;
    std::string bytes;
    connection.begin();
    try {
        const auto shipment =
            connection.execute("SELECT state FROM shipments WHERE id = ? FOR UPDATE", {shipment_id}).rows;
        if (shipment.empty() || text_of(shipment.front()[0]) != "open")
            refuse("shipment_not_open", {std::to_string(shipment_id)});
        // Locks this shipment's pallet rows, so none can join or leave it between the listing
        // below and the state updates.
        connection.execute("SELECT id FROM pallets WHERE shipment_id = ? FOR UPDATE", {shipment_id});
        despatched.pallets = shipment_pallets(connection, shipment_id);
        if (despatched.pallets.empty()) refuse("shipment_empty");
        connection.execute(
            "UPDATE shipments SET state = 'despatched', recipient_name = ?, recipient_street = ?, "
            "recipient_city = ?, recipient_gln = ?, order_number = ?, despatch_date = ?, despatched_at = NOW(), "
            "despatched_by = ? WHERE id = ?",
            {fields.recipient, fields.street, fields.city, optional_text(fields.gln),
             optional_text(fields.order_number), day, actor, shipment_id});
        connection.execute("UPDATE pallets SET state = 'despatched' WHERE shipment_id = ?", {shipment_id});
        long long grams = 0;
        // The net grams of all pallets go into the audit entry together with the pallet count;
        // three pallets of 400000 g give 1200000 g and a count of 3.
        for (const auto& pallet : despatched.pallets) grams += pallet.net_grams;
        write_shipping_audit(connection, actor,
                             {"despatch", shipment_id, "", "", grams,
                              static_cast<long long>(despatched.pallets.size()), day});
        // The note is rendered inside the transaction from the pallets just listed, so a rendering
        // failure rolls the despatch back. Only the bytes are kept until after the commit.
        bytes = render_packing_list(despatch_note_pages(shipment_id, fields, despatched.pallets));
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
    std::filesystem::create_directories(folder);
    // The moment is taken once, so every copy number tried while looking for a new name shares one
    // time stamp.
    const LocalDateTime moment = clock().now();
    despatched.note = save_new_file(
        folder, [&](int copy) { return despatch_note_file_name(shipment_id, moment, copy); }, bytes, "PDF");
    return despatched;
}

}  // namespace tarnvik::admin::shipping
