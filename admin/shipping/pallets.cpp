/*
 * Reads and changes pallets and their boxes in the database: creating, filling, closing,
 * relabelling and emptying pallets, and listing them with box counts and net weights. Each change
 * runs in a transaction that locks the pallet row through locked_pallet, checks its state, writes,
 * and then commits, or rolls back and rethrows on any exception. Refusals are thrown as Refused,
 * carrying a text key and values that Refusal::text fills into the sentence for a language. A
 * scanned or typed code is first resolved to a box's qr_token. A pallet's state is the state
 * column combined with the label_out_of_date flag.
 */
#include "admin/shipping/pallets.h"

#include "admin/lang_data.h"
#include "common/clock.h"
#include "common/db/sscc_serial.h"
#include "common/scan_code.h"

#include <mysqld_error.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace tarnvik::admin::shipping {

namespace {

// A NULL column reads as an empty string, so callers test for emptiness rather than for NULL.
std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.display(); }

[[noreturn]] void refuse(std::string key, std::vector<std::string> values = {}) {
    throw Refused({std::move(key), std::move(values)});
}

// The calendar day taken from the program's clock; it is used as the date of audit entries.
db::Date today() {
    const LocalDateTime now = clock().now();
    return {now.year, now.month, now.day};
}

// The pallet's row, locked for the rest of the transaction.
db::Row locked_pallet(db::Connection& connection, long long pallet_id) {
    // FOR UPDATE keeps the pallet row locked until commit or rollback, so concurrent changes to
    // the same pallet wait for each other. despatched_on is NULL for a pallet that has no
    // shipment.
    auto rows = connection.execute(
        "SELECT p.id, p.state, p.sscc, p.batch, DATE_FORMAT(s.despatch_date, '%Y-%m-%d') AS despatched_on "
        "FROM pallets p LEFT JOIN shipments s ON s.id = p.shipment_id WHERE p.id = ? FOR UPDATE",
        {pallet_id}).rows;
    if (rows.empty()) refuse("pallet_not_found", {std::to_string(pallet_id)});
    return std::move(rows.front());
}

void refuse_despatched(const db::Row& pallet) {
    if (text_of(pallet["state"]) == "despatched")
        refuse("pallet_despatched", {text_of(pallet["sscc"]), text_of(pallet["despatched_on"])});
}

// The boxes on a pallet whose records still exist, with what their labels carry.
std::vector<db::Row> label_boxes(db::Connection& connection, long long pallet_id) {
    // The join with requests drops boxes whose record was deleted. The LEFT JOIN keeps a box that
    // has no weighing details, and its gtin, product name and best-before date then read empty.
    // Boxes come in the order they were added, with the token breaking ties.
    return connection.execute(
        "SELECT r.qr_token, r.batch, r.weight, DATE_FORMAT(r.date, '%Y-%m-%d') AS packed, d.gtin, d.product_name, "
        "DATE_FORMAT(d.best_before, '%Y-%m-%d') AS best_before "
        "FROM pallet_boxes b JOIN requests r ON r.qr_token = b.qr_token "
        "LEFT JOIN weighing_details d ON d.qr_token = b.qr_token WHERE b.pallet_id = ? "
        "ORDER BY b.added_at, b.qr_token",
        {pallet_id}).rows;
}

// A missing or unparseable weight counts as zero grams rather than failing.
long long grams_of(const db::Value& weight) {
    const auto grams = gs1::net_grams(text_of(weight));
    return grams ? *grams : 0;
}

std::optional<gs1::Day> day_of(const std::string& iso) {
    gs1::Day day;
    // Parses the %Y-%m-%d text produced by DATE_FORMAT. An empty string fails the scan and gives
    // no day.
    if (std::sscanf(iso.c_str(), "%4d-%2d-%2d", &day.year, &day.month, &day.day) != 3) return std::nullopt;
    return day;
}

// Refuses the box when a pallet holds it.
void refuse_when_held(db::Connection& connection, const std::string& token) {
    const auto rows = connection.execute(
        "SELECT p.id, p.sscc FROM pallet_boxes b JOIN pallets p ON p.id = b.pallet_id WHERE b.qr_token = ?",
        {token}).rows;
    if (rows.empty()) return;
    const std::string sscc = text_of(rows.front()[1]);
    // A pallet that is not yet closed has no SSCC, so this refusal names the pallet by its
    // database id instead.
    if (sscc.empty()) refuse("box_on_open_pallet", {token, std::to_string(rows.front()[0].integer())});
    refuse("box_on_pallet", {token, sscc});
}

// Throws a plain runtime_error, not a refusal, when the site has no label writer. The folder is
// created on every call, and a folder that already exists is not an error.
MadeLabel write_label(db::Connection& connection, long long pallet_id, const PalletSite& site) {
    if (!site.make_label) throw std::runtime_error("No pallet label writer is available.");
    std::filesystem::create_directories(site.label_folder);
    return site.make_label(pallet_label_data(connection, pallet_id, site.public_url), site.label_folder);
}

}  // namespace

// Each value fills the text's next placeholder in turn, through one QString::arg call per value,
// lowest %n first.
QString Refusal::text(const std::string& language) const {
    QString text = lang_text(language, key);
    for (const auto& value : values) text = text.arg(QString::fromStdString(value));
    return text;
}

std::string pallet_state_key(PalletState state) {
    switch (state) {
        case PalletState::open: return "pallet_state_open";
        case PalletState::closed: return "pallet_state_closed";
        case PalletState::label_out_of_date: return "pallet_state_out_of_date";
        case PalletState::despatched: return "pallet_state_despatched";
    }
    return {};
}

// A pallet receives its SSCC only when it is closed, so an open pallet is named by its database
// id.
QString pallet_name(const std::string& language, long long id, const std::string& sscc) {
    if (sscc.empty()) return lang_text(language, "open_pallet_named").arg(id);
    return lang_text(language, "pallet_named").arg(QString::fromStdString(sscc));
}

// Formats grams as kilograms with three decimals: 12345 gives 12.345 and 500 gives 0.500.
std::string kilograms_text(long long grams) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", grams / 1000, grams % 1000);
    return text;
}

// Resolves a scan to a box token. A QR token is taken as it is, and a GTIN with a serial is looked
// up in weighing_details. A token with no requests row is refused as withdrawn if the audit log
// records its deletion, and otherwise as not found, quoting what was typed.
std::string box_token_of(db::Connection& connection, const std::string& typed) {
    const ScanCode code = read_scan_code(typed);
    std::string token;
    if (code.kind == ScanKind::BoxToken) {
        token = code.token;
    } else if (code.kind == ScanKind::BoxSerial) {
        const auto rows = connection.execute(
            "SELECT qr_token FROM weighing_details WHERE gtin = ? AND serial = ?", {code.gtin14, code.serial}).rows;
        if (!rows.empty()) token = text_of(rows.front()[0]);
    }
    if (token.empty()) refuse("box_not_found", {typed});
    if (!connection.execute("SELECT id FROM requests WHERE qr_token = ?", {token}).rows.empty()) return token;
    if (!connection.execute("SELECT id FROM audit_log WHERE qr_token = ? AND action = 'delete' LIMIT 1", {token})
             .rows.empty())
        refuse("box_withdrawn", {token});
    refuse("box_not_found", {typed});
}

// Sets only created_by, so every other column takes its table default. The new id is read on the
// same connection right after the insert, and the commit follows at once.
long long new_pallet(db::Connection& connection, const std::string& actor) {
    connection.execute("INSERT INTO pallets (created_by) VALUES (?)", {actor});
    const auto id = static_cast<long long>(connection.last_insert_id());
    connection.commit();
    return id;
}

namespace {

// The trailing space lets a WHERE clause be appended directly.
constexpr const char* PALLET_COLUMNS =
    "SELECT p.id, p.sscc, p.batch, DATE_FORMAT(p.closed_at, '%Y-%m-%d %H:%i:%s') AS closed_at, "
    "p.shipment_id, p.state, p.label_out_of_date FROM pallets p ";

// Boxes whose record was deleted leave the pallets that are not despatched.
void drop_deleted_boxes(db::Connection& connection) {
    // Runs in a transaction of its own before any listing. Open and closed pallets are therefore
    // listed without boxes whose record is gone, while despatched pallets keep theirs.
    connection.begin();
    try {
        const auto gone = connection.execute(
            "SELECT b.qr_token, b.pallet_id, p.state FROM pallet_boxes b JOIN pallets p ON p.id = b.pallet_id "
            "LEFT JOIN requests r ON r.qr_token = b.qr_token WHERE r.id IS NULL AND p.state <> 'despatched' "
            "FOR UPDATE").rows;
        for (const auto& row : gone) {
            // A withdrawn box leaving a closed pallet is a removal like any other: its row keeps
            // which pallet held it, so what the pallet held when it was closed stays known.
            if (row[2].text() == "closed") {
                // The requests row is already gone, so the batch and weight come from the newest
                // delete entry in the audit log. With no such entry they are logged as empty and
                // zero.
                const auto facts = connection.execute(
                    "SELECT batch, weight FROM audit_log WHERE qr_token = ? AND action = 'delete' "
                    "ORDER BY id DESC LIMIT 1",
                    {row[0].text()}).rows;
                write_shipping_audit(connection, "",
                                     {"remove_box", row[1].integer(), row[0].text(),
                                      facts.empty() ? "" : text_of(facts.front()[0]),
                                      facts.empty() ? 0 : grams_of(facts.front()[1]), 1, today()});
            }
            // The state condition limits this to closed pallets; for an open pallet the update
            // changes nothing.
            connection.execute("UPDATE pallets SET label_out_of_date = TRUE WHERE id = ? AND state = 'closed'",
                               {row[1].integer()});
            connection.execute("DELETE FROM pallet_boxes WHERE qr_token = ?", {row[0].text()});
            // An open pallet left empty forgets its batch, so the next box added may set a
            // different one.
            connection.execute(
                "UPDATE pallets SET batch = NULL WHERE id = ? AND state = 'open' "
                "AND NOT EXISTS (SELECT 1 FROM pallet_boxes WHERE pallet_id = ?)",
                {row[1].integer(), row[1].integer()});
        }
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
}

// The state column holds open, closed or despatched. The label_out_of_date flag turns a closed
// pallet into PalletState::label_out_of_date and is ignored for the other two.
PalletRow pallet_row(const db::Row& row) {
    PalletRow pallet;
    pallet.id = row["id"].integer();
    pallet.sscc = text_of(row["sscc"]);
    pallet.batch = text_of(row["batch"]);
    pallet.closed_at = text_of(row["closed_at"]);
    if (!row["shipment_id"].is_null()) pallet.shipment_id = row["shipment_id"].integer();
    const std::string state = text_of(row["state"]);
    pallet.state = state == "open"         ? PalletState::open
                   : state == "despatched" ? PalletState::despatched
                   : row["label_out_of_date"].integer() ? PalletState::label_out_of_date
                                                        : PalletState::closed;
    return pallet;
}

// Counts the boxes and adds up the weights of (pallet_id, weight) rows into the listed
// pallets; a box whose record is gone counts with no weight.
void add_boxes(std::vector<PalletRow>& pallets, const std::unordered_map<long long, std::size_t>& listed,
               const std::vector<db::Row>& boxes) {
    for (const auto& box : boxes) {
        const auto at = listed.find(box[0].integer());
        // Rows for pallets not in the list are skipped. A box whose record is gone has a NULL
        // weight from the LEFT JOIN, which grams_of counts as zero.
        if (at == listed.end()) continue;
        PalletRow& pallet = pallets[at->second];
        ++pallet.boxes;
        pallet.net_grams += grams_of(box[1]);
    }
}

}  // namespace

// newest limits only the pallets that are not open; every open pallet is listed. Open pallets come
// first, and each group is ordered newest id first. A negative newest is treated as zero.
std::vector<PalletRow> list_pallets(db::Connection& connection, long long newest) {
    drop_deleted_boxes(connection);
    std::vector<PalletRow> pallets;
    std::unordered_map<long long, std::size_t> listed;
    const auto take = [&](const std::vector<db::Row>& rows) {
        for (const auto& row : rows) {
            listed.emplace(row["id"].integer(), pallets.size());
            pallets.push_back(pallet_row(row));
        }
    };
    // Two reads and two of their boxes rather than one per pallet: the list opens as fast
    // with fifty thousand pallets stored as with five. One snapshot, so a pallet closed
    // meanwhile elsewhere is counted once.
    connection.begin();
    try {
        take(connection.execute(std::string(PALLET_COLUMNS) + "WHERE p.state = 'open' ORDER BY p.id DESC").rows);
        const std::size_t open = pallets.size();
        take(connection.execute(std::string(PALLET_COLUMNS) + "WHERE p.state <> 'open' ORDER BY p.id DESC LIMIT ?",
                                {std::max(newest, 0LL)}).rows);
        // The box query for a group runs only when that group has pallets, so an empty group costs
        // no extra read.
        if (open > 0)
            add_boxes(pallets, listed,
                      connection.execute("SELECT b.pallet_id, r.weight FROM pallet_boxes b JOIN pallets p ON p.id = "
                                         "b.pallet_id LEFT JOIN requests r ON r.qr_token = b.qr_token "
                                         "WHERE p.state = 'open'").rows);
        // The non-open read is ordered newest first, so pallets.back() has the smallest listed id
        // and id >= it covers every listed pallet. Rows for pallets outside the list are skipped
        // by add_boxes.
        if (pallets.size() > open)
            add_boxes(pallets, listed,
                      connection.execute("SELECT b.pallet_id, r.weight FROM pallet_boxes b JOIN pallets p ON p.id = "
                                         "b.pallet_id LEFT JOIN requests r ON r.qr_token = b.qr_token "
                                         "WHERE b.pallet_id >= ? AND p.state <> 'open'",
                                         {pallets.back().id}).rows);
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
    return pallets;
}

// Counts pallets in every state.
long long count_pallets(db::Connection& connection) {
    return connection.execute("SELECT COUNT(*) FROM pallets").rows.at(0)[0].integer();
}

// Skips drop_deleted_boxes and runs no transaction, so a box whose record is gone is still counted
// here, with no weight.
std::optional<PalletRow> pallet_by_id(db::Connection& connection, long long id) {
    const auto rows = connection.execute(std::string(PALLET_COLUMNS) + "WHERE p.id = ?", {id}).rows;
    if (rows.empty()) return std::nullopt;
    std::vector<PalletRow> pallet{pallet_row(rows.front())};
    // The single pallet sits at index 0 of a one-element vector, so the map sends its id there.
    add_boxes(pallet, {{id, 0}},
              connection.execute("SELECT b.pallet_id, r.weight FROM pallet_boxes b LEFT JOIN requests r "
                                 "ON r.qr_token = b.qr_token WHERE b.pallet_id = ?",
                                 {id}).rows);
    return pallet.front();
}

// Only boxes whose request record still exists are listed, because label_boxes joins requests.
std::vector<BoxRow> pallet_box_rows(db::Connection& connection, long long pallet_id) {
    std::vector<BoxRow> boxes;
    for (const auto& row : label_boxes(connection, pallet_id))
        boxes.push_back({text_of(row["qr_token"]), text_of(row["batch"]), text_of(row["weight"]),
                         text_of(row["packed"])});
    return boxes;
}

// The token is resolved before the transaction begins. The pallet is then locked and checked:
// despatched first, so that refusal can carry the despatch date, then open.
std::string add_box(db::Connection& connection, long long pallet_id, const std::string& typed,
                    const std::string& actor) {
    const std::string token = box_token_of(connection, typed);
    connection.begin();
    try {
        const db::Row pallet = locked_pallet(connection, pallet_id);
        refuse_despatched(pallet);
        if (text_of(pallet["state"]) != "open")
            refuse("pallet_not_open", {text_of(pallet["sscc"])});
        refuse_when_held(connection, token);
        const auto box = connection.execute("SELECT batch FROM requests WHERE qr_token = ?", {token}).rows;
        if (box.empty()) refuse("box_withdrawn", {token});
        const std::string batch = text_of(box.front()[0]);
        const std::string held = text_of(pallet["batch"]);
        // The first box sets the pallet's batch, and every later box must match it. For example, a
        // pallet holding B12 refuses a box of B13 and names both batches.
        if (!held.empty() && held != batch) refuse("batch_mismatch", {held, batch});
        if (held.empty()) connection.execute("UPDATE pallets SET batch = ? WHERE id = ?", {batch, pallet_id});
        try {
            connection.execute("INSERT INTO pallet_boxes (qr_token, pallet_id, added_by) VALUES (?, ?, ?)",
                               {token, pallet_id, actor});
        } catch (const db::DbError& error) {
            // A duplicate key means another transaction placed the box on a pallet after the
            // earlier check. After rolling back, refuse_when_held reads where the box now is and
            // throws that refusal. The database error is rethrown only if no pallet holds the box.
            if (error.code() != ER_DUP_ENTRY) throw;
            connection.rollback();
            refuse_when_held(connection, token);
            throw;
        }
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
    return token;
}

// Uses the company fields stored on the pallet rather than the site's current ones. It opens no
// transaction of its own, so inside close_pallet it sees the uncommitted update.
PalletLabelData pallet_label_data(db::Connection& connection, long long pallet_id, const std::string& public_url) {
    const auto rows = connection.execute(
        "SELECT sscc, batch, company_name, company_address FROM pallets WHERE id = ?", {pallet_id}).rows;
    if (rows.empty()) refuse("pallet_not_found", {std::to_string(pallet_id)});
    PalletLabelData data;
    data.sscc = text_of(rows.front()["sscc"]);
    data.batch = text_of(rows.front()["batch"]);
    data.company_name = text_of(rows.front()["company_name"]);
    data.company_address = text_of(rows.front()["company_address"]);
    std::string url = public_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    // Trailing slashes are removed first, so the base "base/" with SSCC 123 gives "base/00/123".
    data.address = url + "/00/" + data.sscc;
    std::optional<std::string> shared;
    bool all_share = true;
    for (const auto& box : label_boxes(connection, pallet_id)) {
        ++data.count;
        data.net_grams += grams_of(box["weight"]);
        // The GTIN and product name come from the first box that has them. Count and weight
        // include boxes that have no weighing details.
        if (data.gtin.empty()) data.gtin = text_of(box["gtin"]);
        if (data.product_name.empty()) data.product_name = text_of(box["product_name"]);
        const std::string best_before = text_of(box["best_before"]);
        if (!shared) shared = best_before;
        all_share = all_share && *shared == best_before;
    }
    // The best-before date is printed only when every box has the same non-empty date and it
    // parses; one differing or missing date leaves it off.
    if (shared && all_share && !shared->empty()) data.best_before = day_of(*shared);
    return data;
}

ClosedPallet close_pallet(db::Connection& connection, long long pallet_id, const PalletSite& site,
                          const std::string& actor) {
    // Checked before the transaction begins, so a site without a valid company prefix never draws
    // an SSCC serial.
    if (!gs1::is_company_prefix(site.gs1.company_prefix)) refuse("gs1_prefix_missing");
    ClosedPallet closed;
    connection.begin();
    try {
        const db::Row pallet = locked_pallet(connection, pallet_id);
        refuse_despatched(pallet);
        if (text_of(pallet["state"]) != "open") refuse("pallet_not_open", {text_of(pallet["sscc"])});
        const auto boxes = label_boxes(connection, pallet_id);
        if (boxes.empty()) refuse("pallet_empty");
        // The SSCC is built from the site's extension digit, its company prefix and the next
        // serial.
        closed.sscc = gs1::make_sscc(site.gs1.sscc_extension, site.gs1.company_prefix,
                                     db::next_sscc_serial(connection));
        // The company name, address and GLN are stored on the pallet, so later reprints use what
        // the site had at closing. An empty GLN is stored as NULL.
        connection.execute(
            "UPDATE pallets SET state = 'closed', sscc = ?, closed_at = NOW(), closed_by = ?, "
            "label_out_of_date = FALSE, label_printed_at = NOW(), company_name = ?, company_address = ?, "
            "company_gln = ? WHERE id = ?",
            {closed.sscc, actor, site.gs1.company_name, site.gs1.company_address,
             site.gs1.gln.empty() ? db::Param(db::Null{}) : db::Param(site.gs1.gln), pallet_id});
        // Written after the update in the same transaction, so pallet_label_data reads the new
        // SSCC and company fields.
        closed.label = write_label(connection, pallet_id, site);
        long long grams = 0;
        // The audit weight is summed over the boxes read before the update.
        for (const auto& box : boxes) grams += grams_of(box["weight"]);
        write_shipping_audit(connection, actor,
                             {"close_pallet", pallet_id, closed.sscc, text_of(pallet["batch"]), grams,
                              static_cast<long long>(boxes.size()), today()});
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
    return closed;
}

// The state column reads closed whether or not the label is out of date; a successful reprint
// clears that flag.
MadeLabel reprint_label(db::Connection& connection, long long pallet_id, const PalletSite& site) {
    connection.begin();
    MadeLabel made;
    try {
        const db::Row pallet = locked_pallet(connection, pallet_id);
        refuse_despatched(pallet);
        if (text_of(pallet["state"]) != "closed") refuse("pallet_still_open", {std::to_string(pallet_id)});
        made = write_label(connection, pallet_id, site);
        connection.execute("UPDATE pallets SET label_out_of_date = FALSE, label_printed_at = NOW() WHERE id = ?",
                           {pallet_id});
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
    return made;
}

RemovedBox remove_box(db::Connection& connection, const std::string& typed, const std::string& actor) {
    const std::string token = box_token_of(connection, typed);
    RemovedBox removed{token, 0};
    connection.begin();
    try {
        // Locking the box's pallet_boxes row first finds its pallet; the pallet itself is locked
        // next. A despatched pallet keeps its boxes.
        const auto held = connection.execute("SELECT pallet_id FROM pallet_boxes WHERE qr_token = ? FOR UPDATE",
                                             {token}).rows;
        if (held.empty()) refuse("box_on_no_pallet", {token});
        removed.pallet_id = held.front()[0].integer();
        const db::Row pallet = locked_pallet(connection, removed.pallet_id);
        refuse_despatched(pallet);
        // The batch and weight are read before the delete for the audit entry; if the record is
        // missing they are logged as empty and zero.
        const auto box = connection.execute("SELECT batch, weight FROM requests WHERE qr_token = ?", {token}).rows;
        connection.execute("DELETE FROM pallet_boxes WHERE qr_token = ?", {token});
        // A closed pallet keeps its batch but its label no longer matches its boxes. An open
        // pallet that this removal leaves empty drops its batch.
        if (text_of(pallet["state"]) == "closed")
            connection.execute("UPDATE pallets SET label_out_of_date = TRUE WHERE id = ?", {removed.pallet_id});
        else
            connection.execute(
                "UPDATE pallets SET batch = NULL WHERE id = ? "
                "AND NOT EXISTS (SELECT 1 FROM pallet_boxes WHERE pallet_id = ?)",
                {removed.pallet_id, removed.pallet_id});
        write_shipping_audit(connection, actor,
                             {"remove_box", removed.pallet_id, token, box.empty() ? "" : text_of(box.front()[0]),
                              box.empty() ? 0 : grams_of(box.front()[1]), 1, today()});
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
    return removed;
}

// The actor is cut to its first 30 bytes. Grams are stored as kilogram text, so 1500 becomes
// 1.500. An empty batch and a missing date are stored as NULL.
void write_shipping_audit(db::Connection& connection, const std::string& actor, const ShippingAudit& audit) {
    connection.execute(
        "INSERT INTO audit_log (program, actor, action, record_id, qr_token, batch, weight, Amount, date) "
        "VALUES ('admin', ?, ?, ?, ?, ?, ?, ?, ?)",
        {actor.substr(0, 30), audit.action, audit.record_id, audit.code,
         audit.batch.empty() ? db::Param(db::Null{}) : db::Param(audit.batch), kilograms_text(audit.grams),
         audit.amount, audit.date ? db::Param(*audit.date) : db::Param(db::Null{})});
}

}  // namespace tarnvik::admin::shipping
