#include "station/weighing.h"

#include "common/db/schema.h"
#include "station/label/label.h"
#include "station/label/qr_code.h"
#include "station/label/text.h"

#include <mysqld_error.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnvik::station {

bool has_empty_field(const Weighing& weighing) {
    return weighing.batch.empty() || weighing.weight.empty() || weighing.amount.empty();
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool has_nonzero_digit(std::string_view text) {
    return text.find_first_of("123456789") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> stored_weight(const std::string& typed) {
    const std::string_view text = trimmed(typed);
    const auto separator = text.find_first_of(".,");
    std::string whole(trimmed(text.substr(0, separator)));
    std::string fraction;
    if (separator != std::string_view::npos) {
        fraction = trimmed(text.substr(separator + 1));
        if (!all_digits(fraction)) return std::nullopt;
    }
    if (!all_digits(whole) || !has_nonzero_digit(whole + fraction)) return std::nullopt;
    return fraction.empty() ? whole : whole + "." + fraction;
}

std::optional<std::string> stored_amount(const std::string& typed) {
    const std::string text(trimmed(typed));
    if (!all_digits(text) || !has_nonzero_digit(text)) return std::nullopt;
    // The Amount column holds a signed 32-bit whole number.
    const auto first = text.find_first_not_of('0');
    if (text.size() - first > 10 || (text.size() - first == 10 && text.substr(first) > "2147483647"))
        return std::nullopt;
    return text;
}

void create_requests_table(db::Connection& connection) {
    db::create_table_if_missing(connection, "requests", db::schema::CREATE_REQUESTS);
}

bool batch_registered(db::Connection& connection, const std::string& batch) {
    return !connection.execute("SELECT 1 FROM batch WHERE NUMBER = ? LIMIT 1", {batch}).rows.empty();
}

std::optional<std::string> batch_description(db::Connection& connection, const std::string& batch) {
    const auto rows = connection.execute("SELECT DESCRIPTION FROM batch WHERE NUMBER = ?", {batch}).rows;
    if (rows.empty()) return std::nullopt;
    const db::Value& description = rows.back()["DESCRIPTION"];
    return description.is_null() ? std::string() : description.display();
}

long long insert_or_find(db::Connection& connection, const Weighing& weighing, const std::string& qr_token) {
    const std::vector<db::Param> values{qr_token, weighing.user, weighing.batch, weighing.weight, weighing.amount,
                                        db::Date{weighing.today.year, weighing.today.month, weighing.today.day}};
    try {
        return static_cast<long long>(
            connection
                .execute("INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, ?, ?, ?, ?, ?)",
                         values)
                .insert_id);
    } catch (const db::DbError& error) {
        // A token sent again after an unconfirmed store: the row may be there already.
        if (error.code() == ER_DUP_ENTRY)
            if (const auto id = stored_id(connection, qr_token)) return *id;
        throw;
    }
}

std::optional<long long> stored_id(db::Connection& connection, const std::string& qr_token) {
    const auto found = connection.execute("SELECT id FROM requests WHERE qr_token = ?", {qr_token}).rows;
    if (found.empty()) return std::nullopt;
    return found.front()[0].integer();
}

long long store_weighing(db::Connection& connection, const Weighing& weighing, const std::string& qr_token) {
    const auto insert_or_find = [&] { return tarnvik::station::insert_or_find(connection, weighing, qr_token); };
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
        throw;
    }
}

std::string verification_address(const std::string& qr_token, const std::string& public_url) {
    return public_url + "/request/" + qr_token;
}

LabelRequest label_request(const Weighing& weighing, const std::string& qr_token, const std::string& public_url) {
    return {label::upper_case(weighing.batch),
            weighing.weight,
            weighing.today.day_month_year(),
            PRODUCER,
            qr_token,
            verification_address(qr_token, public_url)};
}

LabelRequest label_request_for_record(const db::Row& record, const std::string& public_url) {
    const std::string token = record["qr_token"].display();
    std::string packing_date;
    if (record["date"].is_date()) {
        const db::Date& date = record["date"].date();
        char text[16];
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", date.day, date.month, date.year);
        packing_date = text;
    }
    return {label::upper_case(record["batch"].display()),
            record["weight"].display(),
            packing_date,
            PRODUCER,
            token,
            verification_address(token, public_url)};
}

std::string make_label(const LabelRequest& request, int dpi) {
    const label::RgbImage qr = label::encode_qr(request.address);
    return label::generate_label_png(request.product_name, request.weight_text, request.packing_date,
                                     request.producer, qr, request.token, request.address,
                                     label::LabelSize{100, 60}, dpi);
}

}  // namespace tarnvik::station
