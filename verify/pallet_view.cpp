/*
 * Reads one closed or despatched pallet by its SSCC and turns its rows into PalletFacts for the
 * pallet page. pallet_rows runs the full prepared statement. Only when that fails for a missing
 * table does it probe the tables and build a statement without the absent optional joins.
 * read_pallet takes the pallet and shipment facts from the first row, treats every row as one box,
 * gives each box an address through box_address, and folds the values of boxes still present into
 * Shared accumulators. pallet_view turns an absent pallet into 404 and a found one into 200.
 */
#include "verify/pallet_view.h"

#include "common/gs1.h"
#include "verify/verification_page.h"

#include <mysqld_error.h>

#include <vector>

namespace tarnvik::verify {

namespace {

// Tokens are compared as the record's statement compares them: the plain comparison
// keeps the index in use, the BINARY one keeps a token in other letter case out. A
// database that has not got every table yet is asked without them.
std::string pallet_statement(bool with_details, bool with_audit) {
    // Each row is one box of the pallet, so the pallet and shipment columns repeat on every row.
    // Because pallet_boxes is LEFT JOINed, a pallet with no boxes still gives one row, with a NULL
    // qr_token.
    std::string sql =
        "SELECT /*+ MAX_EXECUTION_TIME(1500) */ p.batch AS pallet_batch, p.closed_at, p.company_name, "
        "s.id AS shipment_id, COALESCE(s.despatch_date, DATE(s.despatched_at)) AS despatch_date, s.recipient_city, "
        "b.qr_token, r.id, r.batch, r.weight, r.date, ";
    // The absent tables are replaced by NULL columns under the same names, so read_pallet and
    // box_address read the same column names whichever tables exist.
    sql += with_details ? "d.gtin, d.serial, d.best_before, d.product_name, "
                        : "NULL AS gtin, NULL AS serial, NULL AS best_before, NULL AS product_name, ";
    sql += with_audit ? "a.batch AS gone_batch, a.weight AS gone_weight, a.date AS gone_date, DATE(a.time) AS gone_on "
                      : "NULL AS gone_batch, NULL AS gone_weight, NULL AS gone_date, NULL AS gone_on ";
    sql += "FROM pallets p LEFT JOIN shipments s ON s.id = p.shipment_id "
           "LEFT JOIN pallet_boxes b ON b.pallet_id = p.id "
           "LEFT JOIN requests r ON r.qr_token = b.qr_token AND BINARY r.qr_token = b.qr_token ";
    if (with_details)
        sql += "LEFT JOIN weighing_details d ON d.qr_token = b.qr_token AND BINARY d.qr_token = b.qr_token ";
    if (with_audit)
        sql += "LEFT JOIN audit_log a ON r.id IS NULL AND a.id = (SELECT l.id FROM audit_log l "
               "WHERE l.qr_token = b.qr_token AND BINARY l.qr_token = b.qr_token AND l.action = 'delete' "
               "ORDER BY l.time DESC, l.id DESC LIMIT 1) ";
    // The SSCC is the only parameter. The token breaks ties between boxes added at the same
    // moment, so the box order is stable.
    sql += "WHERE p.sscc = ? AND p.state IN ('closed', 'despatched') ORDER BY b.added_at, b.qr_token";
    return sql;
}

// Built once, when the program starts, for the case where every table exists.
const std::string FULL_STATEMENT = pallet_statement(true, true);

// LIMIT 0 returns no rows but still fails for a missing table. Any error other than
// ER_NO_SUCH_TABLE is rethrown to the caller.
bool table_exists(db::Connection& connection, const char* table) {
    try {
        connection.execute(std::string("SELECT 1 FROM ") + table + " LIMIT 0");
        return true;
    } catch (const db::DbError& error) {
        if (error.code() != ER_NO_SUCH_TABLE) throw;
        return false;
    }
}

std::vector<db::Row> pallet_rows(db::Connection& connection, const std::string& sscc) {
    try {
        return connection.execute_prepared(FULL_STATEMENT, {sscc}).rows;
    } catch (const db::DbError& error) {
        if (error.code() != ER_NO_SUCH_TABLE) throw;
    }
    // Without any one of these four tables there is no pallet to show. The empty result makes
    // read_pallet return nothing, which becomes a 404.
    for (const char* table : {"pallets", "pallet_boxes", "shipments", "requests"})
        if (!table_exists(connection, table)) return {};
    const bool details = table_exists(connection, "weighing_details");
    const bool audit = table_exists(connection, "audit_log");
    // This statement depends on which tables were found, so it goes through plain execute, with
    // the SSCC bound as its parameter.
    return connection.execute(pallet_statement(details, audit), {sscc}).rows;
}

// A NULL becomes an empty string rather than the text display() gives for NULL.
std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.display(); }

// The box label's address: its GS1 Digital Link for a box with a GTIN whose weight and
// packing day are known, else <public_url>/request/<token>.
std::string box_address(const db::Row& row, bool withdrawn, const PalletSite& site) {
    const std::string token = row["qr_token"].text();
    // A withdrawn box has NULL record columns, so its facts come from what the deletion kept in
    // the gone_* columns.
    const db::Value& batch = row[withdrawn ? "gone_batch" : "batch"];
    const db::Value& weight = row[withdrawn ? "gone_weight" : "weight"];
    const db::Value& packed = row[withdrawn ? "gone_date" : "date"];
    const db::Value& gtin = row["gtin"];
    const db::Value& serial = row["serial"];
    // All five facts are needed for a Digital Link. A box missing any of them, or whose weight
    // net_grams cannot read, falls through to the request address.
    if (gtin.is_text() && serial.is_text() && batch.is_text() && weight.is_text() && packed.is_date()) {
        if (const auto grams = gs1::net_grams(weight.text())) {
            gs1::LinkData data{gtin.text(), batch.text(), serial.text(), *grams,
                               gs1::Day{packed.date().year, packed.date().month, packed.date().day}, std::nullopt};
            if (const db::Value& best_before = row["best_before"]; best_before.is_date())
                data.best_before = gs1::Day{best_before.date().year, best_before.date().month, best_before.date().day};
            return gs1::digital_link_address(site.public_url, data);
        }
    }
    // Trailing slashes are stripped so the join has exactly one slash: a public_url ending in "//"
    // loses both before "/request/" is appended.
    std::string base = site.public_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/request/" + gs1::percent_encode(token);
}

// The value every box still there shares, or NULL when two differ. A box weighed before
// its batch had a GTIN has no GS1 facts: `of_every_box` says whether it then has no
// shared value either (a best-before date) or is passed over (a GTIN).
class Shared {
public:
    explicit Shared(bool of_every_box) : of_every_box_(of_every_box) {}
    void add(const db::Value& value) {
        // With of_every_box false, a NULL is skipped as if that box were not there. With it true,
        // the NULL takes part and collapses the result.
        if (value.is_null() && !of_every_box_) return;
        if (!seen_) value_ = value;
        else if (value_.is_null() || value.is_null() || value_.display() != value.display()) value_ = db::Value();
        seen_ = true;
    }
    const db::Value& value() const { return value_; }

private:
    const bool of_every_box_;
    db::Value value_;
    // Tells "no box added yet" apart from a shared NULL. With no box added, value_ keeps its
    // default-constructed db::Value.
    bool seen_ = false;
};

}  // namespace

std::optional<PalletFacts> read_pallet(db::Connection& connection, std::string_view sscc, const PalletSite& site) {
    // A malformed SSCC is rejected before any query reaches the database.
    if (!gs1::sscc_valid(sscc)) return std::nullopt;
    const std::vector<db::Row> rows = pallet_rows(connection, std::string(sscc));
    // No rows covers an unknown SSCC, a pallet that is not closed or despatched, and a database
    // missing a core table.
    if (rows.empty()) return std::nullopt;

    const db::Row& first = rows.front();
    PalletFacts pallet;
    pallet.sscc = std::string(sscc);
    pallet.company = first["company_name"].is_null() ? site.company_name : first["company_name"].display();
    pallet.closed_at = first["closed_at"];
    if (!first["shipment_id"].is_null())
        pallet.shipment = PalletShipment{first["despatch_date"], text_of(first["recipient_city"])};

    // A box with no batch or no best-before makes the shared value NULL. A box with no GTIN or
    // product name is passed over instead.
    Shared batch(true), gtin(false), product(false), best_before(true);
    for (const db::Row& row : rows) {
        if (row["qr_token"].is_null()) continue;  // a pallet without boxes
        // A NULL requests id marks the record as gone. The box then takes whatever the audit join
        // found, and gone_on may also be NULL.
        const bool withdrawn = row["id"].is_null();
        PalletBox box;
        box.address = box_address(row, withdrawn, site);
        // The box is named by its serial when the weighing details hold one, else by its token.
        box.name = row["serial"].is_null() ? row["qr_token"].text() : row["serial"].display();
        box.withdrawn = withdrawn;
        // Withdrawn boxes feed no Shared, so they never change the pallet's shared batch, GTIN,
        // product or best-before.
        if (withdrawn) {
            box.withdrawn_on = row["gone_on"];
        } else {
            box.weight = row["weight"].display();
            batch.add(row["batch"]);
            gtin.add(row["gtin"]);
            product.add(row["product_name"]);
            best_before.add(row["best_before"]);
        }
        pallet.boxes.push_back(std::move(box));
    }
    // The pallet's own batch wins. Only without it does the batch the boxes share (or an empty
    // string) apply.
    pallet.batch = first["pallet_batch"].is_null() ? text_of(batch.value()) : first["pallet_batch"].display();
    pallet.gtin = text_of(gtin.value());
    // With no shared product name, the page shows the batch text as the product.
    pallet.product = product.value().is_null() ? pallet.batch : product.value().display();
    pallet.best_before = best_before.value();
    return pallet;
}

PageAnswer pallet_view(db::Connection& connection, std::string_view sscc, const PalletSite& site) {
    const auto pallet = read_pallet(connection, sscc, site);
    if (!pallet) return {404, render_not_found_page()};
    return {200, render_pallet_page(*pallet)};
}

}  // namespace tarnvik::verify
