/*
 * Turns what an operator typed into values fit to store, applies a batch register product's tare
 * and GS1 keys to a weighing, stores it, and builds the label for it. Input passes stored_weight
 * and stored_amount, then apply_product fills the WeighingDetails from a BatchProduct found by
 * batch_product or batch_register. store_weighing opens a transaction around insert_or_find, which
 * writes the details row and then the requests row, both keyed by the same qr_token. For printing,
 * label_request (a fresh weighing) or label_request_for_record with record_details (a stored row)
 * yields a LabelRequest that make_label renders to a PNG.
 */
#include "station/weighing.h"

#include "common/db/schema.h"
#include "common/gs1.h"
#include "common/label/label.h"
#include "common/label/qr_code.h"
#include "common/label/text.h"

#include <mysqld_error.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tarnvik::station {

// Only batch, weight and amount are checked; the details are not.
bool has_empty_field(const Weighing& weighing) {
    return weighing.batch.empty() || weighing.weight.empty() || weighing.amount.empty();
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are removed, so any other whitespace stays in the text and then fails the
// digit checks.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Empty text is not all digits, so callers reject an empty whole part or an empty fraction through
// this test.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Used to refuse zero values: "000" or "0.00" contain no nonzero digit.
bool has_nonzero_digit(std::string_view text) {
    return text.find_first_of("123456789") != std::string_view::npos;
}

}  // namespace

// Accepts digits with at most one point or comma, which is stored as a point. Example: " 12 , 50 "
// gives whole "12" and fraction "50", returned as "12.50". "12." fails because its fraction is
// empty, "1.2.3" fails because its fraction "2.3" is not all digits, and "0,0" fails for having no
// nonzero digit. Leading zeros are kept, so "007" stays "007".
std::optional<std::string> stored_weight(const std::string& typed) {
    const std::string_view text = trimmed(typed);
    const auto separator = text.find_first_of(".,");
    // With no separator, substr(0, npos) takes the whole text.
    std::string whole(trimmed(text.substr(0, separator)));
    std::string fraction;
    if (separator != std::string_view::npos) {
        fraction = trimmed(text.substr(separator + 1));
        if (!all_digits(fraction)) return std::nullopt;
    }
    if (!all_digits(whole) || !has_nonzero_digit(whole + fraction)) return std::nullopt;
    return fraction.empty() ? whole : whole + "." + fraction;
}

// Leading zeros are kept in the returned text: "0042" is returned as "0042".
std::optional<std::string> stored_amount(const std::string& typed) {
    const std::string text(trimmed(typed));
    if (!all_digits(text) || !has_nonzero_digit(text)) return std::nullopt;
    // The Amount column holds a signed 32-bit whole number.
    const auto first = text.find_first_not_of('0');
    // first cannot be npos here, because a nonzero digit was found. Comparing as text is right
    // only because both sides then have ten digits: "2147483648" sorts after "2147483647" and is
    // refused, while eleven significant digits are refused by length alone.
    if (text.size() - first > 10 || (text.size() - first == 10 && text.substr(first) > "2147483647"))
        return std::nullopt;
    return text;
}

void create_requests_table(db::Connection& connection) {
    db::create_table_if_missing(connection, "requests", db::schema::CREATE_REQUESTS);
}

// True when at least one batch row has this number.
bool batch_registered(db::Connection& connection, const std::string& batch) {
    return !connection.execute("SELECT 1 FROM batch WHERE NUMBER = ? LIMIT 1", {batch}).rows.empty();
}

namespace {

// NUMBER and DESCRIPTION are read directly; GTIN, TARE and SHELF_LIFE_DAYS are first checked with
// has, so a batch table without those columns still reads. A shelf life that is not an integer is
// left unset.
BatchProduct product_of(const db::Row& row) {
    BatchProduct product;
    product.number = row["NUMBER"].display();
    if (!row["DESCRIPTION"].is_null()) product.description = row["DESCRIPTION"].display();
    if (row.has("GTIN") && !row["GTIN"].is_null()) product.gtin = row["GTIN"].display();
    if (row.has("TARE") && !row["TARE"].is_null()) product.tare = row["TARE"].display();
    if (row.has("SHELF_LIFE_DAYS") && row["SHELF_LIFE_DAYS"].is_integer())
        product.shelf_life_days = static_cast<int>(row["SHELF_LIFE_DAYS"].integer());
    return product;
}

}  // namespace

// Several rows may share a number; the last one returned stands, as in batch_register. With no
// ORDER BY, which row is last is up to the server.
std::optional<BatchProduct> batch_product(db::Connection& connection, const std::string& batch) {
    const auto rows = connection.execute("SELECT * FROM batch WHERE NUMBER = ?", {batch}).rows;
    if (rows.empty()) return std::nullopt;
    return product_of(rows.back());
}

// Each number appears once, in the order it was first seen, holding the values of the last row
// read for it.
std::vector<BatchProduct> batch_register(db::Connection& connection) {
    const auto rows = connection.execute("SELECT * FROM batch").rows;
    std::vector<BatchProduct> products;
    for (const db::Row& row : rows) {
        BatchProduct product = product_of(row);
        // The last row registered under a number stands for it.
        const auto same = std::find_if(products.begin(), products.end(),
                                       [&](const BatchProduct& p) { return p.number == product.number; });
        if (same != products.end())
            *same = std::move(product);
        else
            products.push_back(std::move(product));
    }
    return products;
}

// Converts kilogram text that uses a point, has at most three decimals and at most twelve whole
// digits (so the product fits a long long) into grams. Example: "1.5" pads its fraction to "500"
// and gives 1500; "2" gives 2000. Empty text, a comma, or "1.2345" give nothing.
std::optional<long long> kilograms_in_grams(const std::string& text) {
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    if (whole.empty() || !all_digits(whole) || (!fraction.empty() && !all_digits(fraction)) || fraction.size() > 3 ||
        whole.size() > 12)
        return std::nullopt;
    fraction.resize(3, '0');
    return std::stoll(whole) * 1000 + std::stoll(fraction);
}

namespace {

// Example: 1500 grams gives "1.500" and 0 gives "0.000".
std::string grams_as_kilograms(long long grams) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", grams / 1000, grams % 1000);
    return text;
}

// The packing date plus a number of days, as YYYY-MM-DD.
std::string days_after(const LocalDateTime& day, int days) {
    std::tm t{};
    t.tm_year = day.year - 1900;
    t.tm_mon = day.month - 1;
    t.tm_mday = day.day + days;
    t.tm_hour = 12;  // away from any change of the clocks
    // mktime carries the out-of-range day into month and year in place; its return value is not
    // needed. Example: 2024-01-30 plus 5 days sets tm_mday to 35, which becomes 2024-02-04.
    std::mktime(&t);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

}  // namespace

// After apply_product a scale weighing holds the net weight in weight and the scale's reading in
// gross_weight; this returns the reading in that case and the typed weight otherwise.
const std::string& given_weight(const Weighing& weighing) {
    return weighing.details.source == "scale" && !weighing.details.gross_weight.empty()
               ? weighing.details.gross_weight
               : weighing.weight;
}

// Returns false only when a scale weighing has a positive tare and its reading cannot be parsed or
// is not above the tare; batch, product name, tare and gross_weight have already been set by then.
// Example: a reading of "12.500" with tare "0.500" gives 12500 and 500 grams, so weight becomes
// "12.000" and gross_weight keeps "12.500".
bool apply_product(Weighing& weighing, const BatchProduct& product) {
    if (!product.number.empty()) weighing.batch = product.number;
    WeighingDetails& details = weighing.details;
    details.product_name = product.description && !product.description->empty() ? *product.description : weighing.batch;
    // A missing or malformed tare counts as 0 and is stored as "0.000".
    const auto tare = kilograms_in_grams(product.tare).value_or(0);
    details.tare = grams_as_kilograms(tare);
    if (details.source == "scale") {
        details.gross_weight = weighing.weight;
        const auto gross = kilograms_in_grams(weighing.weight);
        // With no tare the scale's weight stays as read; only gross_weight gets a copy.
        if (tare > 0) {
            if (!gross || *gross <= tare) return false;
            weighing.weight = grams_as_kilograms(*gross - tare);
        }
    }
    details.gtin = product.gtin;
    // A serial, and a best-before date when the product has a shelf life, are made only for GTIN
    // products.
    if (!product.gtin.empty()) {
        details.serial = gs1::make_serial();
        if (product.shelf_life_days) details.best_before = days_after(weighing.today, *product.shelf_life_days);
    }
    return true;
}

namespace {

// Text that is not three hyphen-separated numbers, empty text included, becomes SQL NULL.
db::Param date_or_null(const std::string& iso) {
    int year = 0, month = 0, day = 0;
    if (std::sscanf(iso.c_str(), "%d-%d-%d", &year, &month, &day) != 3) return db::Param{};
    return db::Date{year, month, day};
}

}  // namespace

// Must run inside a transaction, as store_weighing provides. Returns the new requests id, or, on a
// duplicate key, the id already stored for the token.
long long insert_or_find(db::Connection& connection, const Weighing& weighing, const std::string& qr_token) {
    const auto found_after = [&](const db::DbError& error) -> long long {
        // A token sent again after an unconfirmed store: the row, and what it keeps beside
        // it, may be there already.
        if (error.code() == ER_DUP_ENTRY)
            if (const auto found = stored_id(connection, qr_token)) return *found;
        throw error;
    };
    // What the record keeps beside its row goes first, so that the row itself is the last
    // statement before the commit.
    const WeighingDetails& d = weighing.details;
    // An empty text is stored as NULL.
    const auto optional = [](const std::string& text) { return text.empty() ? db::Param{} : db::Param{text}; };
    try {
        connection.execute(
            "INSERT INTO weighing_details (qr_token, gross_weight, tare, source, scale_port, scale_protocol, gtin, "
            "serial, best_before, product_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {qr_token, optional(d.gross_weight), d.tare.empty() ? std::string("0") : d.tare, d.source,
             optional(d.scale_port), optional(d.scale_protocol), optional(d.gtin), optional(d.serial),
             date_or_null(d.best_before), optional(d.product_name)});
    } catch (const db::DbError& error) {
        // A database the administration program has not brought up to date yet keeps the
        // weighing without its details; a GS1 label's keys must not be lost, so that one fails.
        if (!(db::missing_table(error) == "weighing_details" && d.gtin.empty())) return found_after(error);
    }
    // The date column takes the weighing's own day, not the server's.
    const std::vector<db::Param> values{qr_token, weighing.user, weighing.batch, weighing.weight, weighing.amount,
                                        db::Date{weighing.today.year, weighing.today.month, weighing.today.day}};
    try {
        return static_cast<long long>(
            connection
                .execute("INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, ?, ?, ?, ?, ?)",
                         values)
                .insert_id);
    } catch (const db::DbError& error) {
        // Covers the requests insert the same way: a duplicate token yields the existing id.
        return found_after(error);
    }
}

// Returns nothing when no requests row carries the token.
std::optional<long long> stored_id(db::Connection& connection, const std::string& qr_token) {
    std::vector<db::Row> found;
    try {
        // On a cluster node, wait until every commit certified before this read is applied here.
        found = connection.execute("SET STATEMENT wsrep_sync_wait = 1 FOR SELECT id FROM requests WHERE qr_token = ?",
                                   {qr_token})
                    .rows;
    } catch (const db::DbError& error) {
        // A server without that syntax (MySQL) has no certification to wait for.
        if (error.code() != ER_PARSE_ERROR && error.code() != ER_UNKNOWN_SYSTEM_VARIABLE) throw;
        found = connection.execute("SELECT id FROM requests WHERE qr_token = ?", {qr_token}).rows;
    }
    if (found.empty()) return std::nullopt;
    // The first column of the first row is the id.
    return found.front()[0].integer();
}

// Makes at most two insert attempts, the second only after a deadlock error, each in its own
// transaction. A connection loss in either attempt leads to one lookup by token before the error
// is rethrown.
long long store_weighing(db::Connection& connection, const Weighing& weighing, const std::string& qr_token) {
    const auto insert_or_find = [&] {
        connection.begin();
        try {
            const long long id = tarnvik::station::insert_or_find(connection, weighing, qr_token);
            connection.commit();
            return id;
        } catch (const db::DbError&) {
            try {
                // Rolling back before rethrowing keeps the connection out of a half-done
                // transaction for its next use.
                connection.rollback();
            } catch (const db::DbError&) {
                // A connection that is gone has rolled back by itself.
            }
            throw;
        }
    };
    const auto stored_id = [&] { return tarnvik::station::stored_id(connection, qr_token); };
    try {
        try {
            return insert_or_find();
        } catch (const db::DbError& error) {
            // A cluster refuses a write that crossed another node's; it holds nothing yet.
            // The row an earlier, unconfirmed store left may meanwhile have arrived from
            // the node that took it, so the second try may find it.
            if (error.code() != ER_LOCK_DEADLOCK) throw;
            return insert_or_find();
        }
    } catch (const db::DbError& error) {
        // The connection may have dropped after the server stored the row: a retry by
        // the operator would store it twice, so look for it before saying it failed.
        if (!error.is_connection_loss()) throw;
        try {
            if (const auto id = stored_id()) return *id;
        } catch (const db::DbError&) {
            // Still no server to ask: the first failure is the one to report.
        }
        // Rethrows the original connection-loss error, not any error from the lookup.
        throw;
    }
}

// Plain concatenation: a public_url ending in a slash gives a double slash.
std::string verification_address(const std::string& qr_token, const std::string& public_url) {
    return public_url + "/request/" + qr_token;
}

namespace {

// The three numbers are taken as they are, without range checks.
std::optional<gs1::Day> day_of_iso(const std::string& iso) {
    gs1::Day day;
    if (std::sscanf(iso.c_str(), "%d-%d-%d", &day.year, &day.month, &day.day) != 3) return std::nullopt;
    return day;
}

// Day first: 4 March 2024 gives "04/03/2024".
std::string day_month_year(const gs1::Day& day) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", day.day, day.month, day.year);
    return text;
}

// The retail label's content: its QR code carries the record's GS1 Digital Link address.
label::Gs1LabelContent gs1_content(const std::string& batch, const std::string& net_weight, const gs1::Day& packed,
                                   const WeighingDetails& details, const std::string& token,
                                   const std::string& public_url, const LabelSettings& settings) {
    const auto grams = gs1::net_grams(net_weight);
    if (!grams) throw std::runtime_error("the net weight " + net_weight + " kg does not fit the GS1 label (at most 999.999 kg)");
    // best_before is absent when the details hold no date or one that does not parse.
    gs1::LinkData data{details.gtin, batch, details.serial, *grams, packed, day_of_iso(details.best_before)};
    label::Gs1LabelContent content;
    content.product_name = details.product_name.empty() ? batch : details.product_name;
    content.net_kilograms = net_weight;
    content.batch = batch;
    content.packing_date = day_month_year(packed);
    if (data.best_before) content.best_before = day_month_year(*data.best_before);
    content.producer = PRODUCER;
    content.address = gs1::digital_link_address(public_url, data);
    // Any other barcode setting leaves barcode_data at its default.
    if (settings.barcode == LabelBarcode::gs1_128) content.barcode_data = gs1::element_string(data);
    content.token = token;
    return content;
}

}  // namespace

// Builds a plain label from the upper-cased batch, the weight, today's date and the token's
// verification address. With a GTIN the GS1 content is also built and its Digital Link address
// replaces the plain one, so the QR code carries it; a net weight that does not fit throws
// runtime_error.
LabelRequest label_request(const Weighing& weighing, const std::string& qr_token, const std::string& public_url,
                           const LabelSettings& settings) {
    LabelRequest request{label::upper_case(weighing.batch),
                         weighing.weight,
                         weighing.today.day_month_year(),
                         PRODUCER,
                         qr_token,
                         verification_address(qr_token, public_url),
                         std::nullopt};
    if (!weighing.details.gtin.empty()) {
        request.gs1 = gs1_content(weighing.batch, weighing.weight,
                                  gs1::Day{weighing.today.year, weighing.today.month, weighing.today.day},
                                  weighing.details, qr_token, public_url, settings);
        request.address = request.gs1->address;
    }
    return request;
}

// Rebuilds the label of a stored row. A row without a date value leaves the packing date empty and
// skips the GS1 content even when the details have a GTIN.
LabelRequest label_request_for_record(const db::Row& record, const std::optional<WeighingDetails>& details,
                                      const std::string& public_url, const LabelSettings& settings) {
    const std::string token = record["qr_token"].display();
    std::string packing_date;
    std::optional<gs1::Day> packed;
    if (record["date"].is_date()) {
        const db::Date& date = record["date"].date();
        packed = gs1::Day{date.year, date.month, date.day};
        packing_date = day_month_year(*packed);
    }
    LabelRequest request{label::upper_case(record["batch"].display()),
                         record["weight"].display(),
                         packing_date,
                         PRODUCER,
                         token,
                         verification_address(token, public_url),
                         std::nullopt};
    if (details && !details->gtin.empty() && packed) {
        request.gs1 = gs1_content(record["batch"].display(), record["weight"].display(), *packed, *details, token,
                                  public_url, settings);
        request.address = request.gs1->address;
    }
    return request;
}

// Returns the first details row for the token, with NULL columns as empty strings and best_before
// written back as YYYY-MM-DD, so the same parsing as at store time reads it again.
std::optional<WeighingDetails> record_details(db::Connection& connection, const std::string& qr_token) {
    const auto rows = connection.execute("SELECT * FROM weighing_details WHERE qr_token = ?", {qr_token}).rows;
    if (rows.empty()) return std::nullopt;
    const db::Row& row = rows.front();
    const auto text = [&](const char* column) { return row[column].is_null() ? std::string() : row[column].display(); };
    WeighingDetails details;
    details.gross_weight = text("gross_weight");
    details.tare = text("tare");
    details.source = text("source");
    details.scale_port = text("scale_port");
    details.scale_protocol = text("scale_protocol");
    details.gtin = text("gtin");
    details.serial = text("serial");
    if (row["best_before"].is_date()) {
        const db::Date& date = row["best_before"].date();
        char iso[48];
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", date.year, date.month, date.day);
        details.best_before = iso;
    }
    details.product_name = text("product_name");
    return details;
}

// Both label kinds are 100 by 60 at the configured dpi and watermark. Only the GS1 generator can
// report a barcode left out; a plain label always reports false.
LabelMade make_label(const LabelRequest& request, const LabelSettings& settings) {
    if (request.gs1) {
        const label::LabelResult made =
            label::generate_gs1_label_png(*request.gs1, label::LabelSize{100, 60}, settings.dpi, settings.watermark);
        return {made.path, made.barcode_left_out};
    }
    const label::RgbImage qr = label::encode_qr(request.address);
    return {label::generate_label_png(request.product_name, request.weight_text, request.packing_date,
                                      request.producer, qr, request.token, request.address, label::LabelSize{100, 60},
                                      settings.dpi, settings.watermark),
            false};
}

}  // namespace tarnvik::station
