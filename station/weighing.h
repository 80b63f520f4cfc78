#pragma once

#include "common/clock.h"
#include "common/db/connection.h"
#include "common/site_settings.h"

#include <optional>
#include <string>

namespace tarnvik::station {

inline constexpr const char* PRODUCER = "Kestrovan";

// A weighing as the operator typed it; every text goes to the database as typed.
struct Weighing {
    std::string user;  // the token signed in at the station
    std::string batch;
    std::string amount;
    std::string weight;
    LocalDateTime today;  // the station's local date is the record's date
};

// Whether batch, amount or weight is empty (spaces alone count as text).
bool has_empty_field(const Weighing& weighing);

// The weight as stored and printed: a positive decimal number of kilograms with a
// decimal point ("2,5" becomes "2.5"); nothing when the typed text is no such number.
std::optional<std::string> stored_weight(const std::string& typed);
// The amount as stored: a whole number from 1 up; nothing when the typed text is not one.
std::optional<std::string> stored_amount(const std::string& typed);

void create_requests_table(db::Connection& connection);
bool batch_registered(db::Connection& connection, const std::string& batch);
// The DESCRIPTION of the last row registered under the number; nothing when the
// number has no row. A NULL description is an empty text.
std::optional<std::string> batch_description(db::Connection& connection, const std::string& batch);

// One insert under the token; a duplicate of the token means the row is there already,
// and its id is returned. Nothing is retried.
long long insert_or_find(db::Connection& connection, const Weighing& weighing, const std::string& qr_token);
// The id of the row stored under the token, if any.
std::optional<long long> stored_id(db::Connection& connection, const std::string& qr_token);

// Stores the weighing under `qr_token`, commits and returns the new record's id: a
// conflict is tried once more, and after a lost connection the token is looked up.
long long store_weighing(db::Connection& connection, const Weighing& weighing, const std::string& qr_token);


// The address the label's QR code carries: <public_url>/request/<token>
std::string verification_address(const std::string& qr_token, const std::string& public_url = DEFAULT_PUBLIC_URL);

// What a label shows of one stored weighing.
struct LabelRequest {
    std::string product_name;  // the batch in upper case
    std::string weight_text;
    std::string packing_date;  // DD/MM/YYYY
    std::string producer;
    std::string token;
    std::string address;
};

LabelRequest label_request(const Weighing& weighing, const std::string& qr_token,
                           const std::string& public_url = DEFAULT_PUBLIC_URL);
// The label of a stored record: its own token, batch, weight text and date.
LabelRequest label_request_for_record(const db::Row& record, const std::string& public_url = DEFAULT_PUBLIC_URL);

// Draws the label, writes it into the working directory, opens its address in the
// browser and returns the file's name. Throws when the label cannot be made.
std::string make_label(const LabelRequest& request, int dpi = 300);

}  // namespace tarnvik::station
