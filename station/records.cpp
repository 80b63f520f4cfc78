#include "station/records.h"

#include "common/number_format.h"

#include <cstdlib>
#include <limits>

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

long long parse_record_id(const QString& text) {
    const QString trimmed = text.trimmed();
    const auto refuse = [&text](const char* why) -> BadRecordId {
        return BadRecordId("'" + text.toStdString() + "' " + why);
    };
    if (trimmed.isEmpty()) throw BadRecordId(text.isEmpty() ? "no id was typed" : "only spaces were typed");
    qsizetype start = 0;
    if (trimmed[0] == QLatin1Char('+') || trimmed[0] == QLatin1Char('-')) start = 1;
    if (start == trimmed.size()) throw refuse("is not a whole number");
    for (qsizetype i = start; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9') throw refuse("is not a whole number");
    }
    bool fits = false;
    const long long id = trimmed.toLongLong(&fits, 10);
    // A whole number beyond any id matches no record, as any id no record has.
    if (!fits) return trimmed[0] == QLatin1Char('-') ? std::numeric_limits<long long>::min()
                                                      : std::numeric_limits<long long>::max();
    return id;
}

void delete_record(db::Connection& connection, long long id) {
    connection.execute("DELETE FROM requests WHERE id = ?", {id});
    connection.commit();
}

}  // namespace tarnvik::station
