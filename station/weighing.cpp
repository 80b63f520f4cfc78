#include "station/weighing.h"

#include "common/db/schema.h"
#include "station/label/label.h"
#include "station/label/qr_code.h"
#include "station/label/text.h"

namespace tarnvik::station {

bool has_empty_field(const Weighing& weighing) {
    return weighing.batch.empty() || weighing.weight.empty() || weighing.amount.empty();
}

void create_requests_table(db::Connection& connection) { connection.execute(db::schema::CREATE_REQUESTS); }

bool batch_registered(db::Connection& connection, const std::string& batch) {
    return !connection.execute("SELECT 1 FROM batch WHERE NUMBER = ? LIMIT 1", {batch}).rows.empty();
}

std::optional<std::string> batch_description(db::Connection& connection, const std::string& batch) {
    const auto rows = connection.execute("SELECT DESCRIPTION FROM batch WHERE NUMBER = ?", {batch}).rows;
    if (rows.empty()) return std::nullopt;
    const db::Value& description = rows.back()["DESCRIPTION"];
    return description.is_null() ? std::string() : description.display();
}

long long store_weighing(db::Connection& connection, const Weighing& weighing, const std::string& qr_token) {
    const auto result = connection.execute(
        "INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, ?, ?, ?, ?, ?)",
        {qr_token, weighing.user, weighing.batch, weighing.weight, weighing.amount,
         db::Date{weighing.today.year, weighing.today.month, weighing.today.day}});
    const auto id = static_cast<long long>(result.insert_id);
    connection.commit();
    return id;
}

std::string verification_address(const std::string& qr_token) {
    return "http://127.0.0.1:5000/request/" + qr_token;
}

LabelRequest label_request(const Weighing& weighing, const std::string& qr_token) {
    return {label::upper_case(weighing.batch),
            weighing.weight,
            weighing.today.day_month_year(),
            PRODUCER,
            qr_token,
            verification_address(qr_token)};
}

std::string make_label(const LabelRequest& request) {
    const label::RgbImage qr = label::encode_qr(request.address);
    return label::generate_label_png(request.product_name, request.weight_text, request.packing_date,
                                     request.producer, qr, request.token, request.address,
                                     label::LabelSize{100, 60}, 300);
}

}  // namespace tarnvik::station
