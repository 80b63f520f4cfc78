#pragma once

#include "common/clock.h"
#include "common/db/connection.h"
#include "common/site_settings.h"
#include "common/label/label.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnvik::station {

inline constexpr const char* PRODUCER = "Kestrovan";

// What a record keeps beside its seven columns (table weighing_details).
struct WeighingDetails {
    std::string gross_weight;    // kilograms as the scale gave them; empty for a typed weight
    std::string tare = "0";      // kilograms of the batch's tare taken off the gross weight
    std::string source = "typed";  // typed | scale
    std::string scale_port;
    std::string scale_protocol;
    std::string gtin;         // 14 digits, for a batch with a GTIN; else empty
    std::string serial;       // GS1 AI (21), made at Send for such a batch
    std::string best_before;  // YYYY-MM-DD, with a shelf life
    std::string product_name;  // the batch's description, else its number
    bool operator==(const WeighingDetails&) const = default;
};

// A weighing as the operator typed it; every text goes to the database as typed.
struct Weighing {
    std::string user;  // the token signed in at the station
    std::string batch;
    std::string amount;
    std::string weight;  // the net weight
    LocalDateTime today;  // the station's local date is the record's date
    WeighingDetails details;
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

// The product a batch stands for, from its last row registered under the number.
struct BatchProduct {
    std::string number;                       // as the register holds it
    std::optional<std::string> description;  // NULL: none
    std::string gtin;                         // 14 digits, or empty
    std::string tare = "0";                   // kilograms
    std::optional<int> shelf_life_days;
    bool operator==(const BatchProduct&) const = default;
};
// Nothing when the number has no row. Reads what the table has: a table made before the
// product columns existed gives no GTIN, no tare and no shelf life.
// The number matches as the column's collation has it (case and trailing blanks aside).
std::optional<BatchProduct> batch_product(db::Connection& connection, const std::string& batch);
// Every registered batch, one product per number.
std::vector<BatchProduct> batch_register(db::Connection& connection);
// Decides a weighing's facts from its batch: the number as registered, the tare taken off a
// weight the scale gave (the typed one is the net weight) and, for a batch with a GTIN, the
// record's serial and best-before date. False when the scale's reading is not more than the
// tare. Called once per Send: every later step reads what it decided.
bool apply_product(Weighing& weighing, const BatchProduct& product);
// The weight as the operator or the scale gave it: the gross reading for the scale.
const std::string& given_weight(const Weighing& weighing);
// A decimal number of kilograms as thousandths (grams); nothing when it is no such number.
std::optional<long long> kilograms_in_grams(const std::string& text);

// Inserts the row under the token and what it keeps beside it, inside the caller's
// transaction; a duplicate of the token means the row is there already, and its id is
// returned. Nothing is retried.
long long insert_or_find(db::Connection& connection, const Weighing& weighing, const std::string& qr_token);
// The id of the row stored under the token, if any, read on a server that has applied
// every commit made before (a cluster node may lag behind the one that took the insert).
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
    // A record of a batch with a GTIN gets the retail label, whose QR code carries its GS1
    // Digital Link address (then also in `address`).
    std::optional<label::Gs1LabelContent> gs1;
};

LabelRequest label_request(const Weighing& weighing, const std::string& qr_token,
                           const std::string& public_url = DEFAULT_PUBLIC_URL, const LabelSettings& settings = {});
// The label of a stored record: its own token, batch, weight text and date, and what it
// keeps beside them when there is a row of it in weighing_details.
LabelRequest label_request_for_record(const db::Row& record, const std::optional<WeighingDetails>& details,
                                      const std::string& public_url = DEFAULT_PUBLIC_URL,
                                      const LabelSettings& settings = {});
// What a record keeps beside its row; nothing for a record made before it was kept.
std::optional<WeighingDetails> record_details(db::Connection& connection, const std::string& qr_token);

struct LabelMade {
    std::string path;
    bool barcode_left_out = false;  // the GS1-128 barcode did not fit on the label
};

// Draws the label, writes it into the label folder, opens its address in the browser and
// returns the file's name. Throws when the label cannot be made.
LabelMade make_label(const LabelRequest& request, const LabelSettings& settings = {});

}  // namespace tarnvik::station
