#include "station/records.h"

#include "common/number_format.h"

#include <cstdlib>

namespace tarnvik::station {

std::vector<db::Row> records_of_day(db::Connection& connection, const db::Date& day) {
    return connection.execute("SELECT * FROM requests WHERE date = ?;", {day}).rows;
}

std::vector<db::Row> records_of_date(db::Connection& connection, const std::string& date_text) {
    return connection.execute("SELECT * FROM requests WHERE date = ?", {date_text}).rows;
}

std::optional<double> weight_sum_of_date(db::Connection& connection, const std::string& date_text) {
    const auto result = connection.execute("SELECT SUM(weight) FROM requests WHERE date = ?", {date_text});
    if (result.rows.empty()) return std::nullopt;
    const db::Value& sum = result.rows.front()[0];
    if (sum.is_real()) return sum.real();
    if (sum.is_integer()) return static_cast<double>(sum.integer());
    if (sum.is_text()) return std::strtod(sum.text().c_str(), nullptr);  // a DECIMAL sum
    return std::nullopt;
}

QString total_weight_text(std::optional<double> sum) {
    return QStringLiteral("Total Weight: ") + QString::fromStdString(format_total(sum)) + QStringLiteral(" KG");
}

std::optional<db::Row> record_by_id(db::Connection& connection, long long id) {
    auto rows = connection.execute("SELECT * FROM requests WHERE id = ?", {id}).rows;
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

bool delete_record(db::Connection& connection, long long id) {
    const auto result = connection.execute("DELETE FROM requests WHERE id = ?", {id});
    connection.commit();
    return result.affected_rows > 0;
}

}  // namespace tarnvik::station
