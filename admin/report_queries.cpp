#include "admin/report_queries.h"

#include "common/number_format.h"

namespace tarnvik::admin {

namespace {

// A typed date the server cannot read would be compared as the zero date, so a bad
// start date would select everything from the beginning: such a range selects nothing.
constexpr const char* SELECT_RECORDS =
    "SELECT * FROM requests WHERE date BETWEEN ? AND ? AND batch = ? "
    "AND CAST(? AS DATE) IS NOT NULL AND CAST(? AS DATE) IS NOT NULL";
constexpr const char* SELECT_TOTALS =
    "SELECT SUM(weight), SUM(Amount) FROM requests WHERE date BETWEEN ? AND ? AND batch = ? "
    "AND CAST(? AS DATE) IS NOT NULL AND CAST(? AS DATE) IS NOT NULL";

std::vector<db::Param> parameters(const ReportSelection& selection) {
    return {selection.start_date, selection.end_date, selection.batch, selection.start_date, selection.end_date};
}

std::string weight_text(const db::Value& sum) {
    if (sum.is_null()) return "None";
    if (sum.is_real()) return format_double(round_total(sum.real()));
    if (sum.is_integer()) return format_double(static_cast<double>(sum.integer()));
    return sum.display();
}

// A SUM over an integer column comes back as an exact DECIMAL; show its whole number.
std::string amount_text(const db::Value& sum) {
    if (!sum.is_text()) return sum.display();
    std::string text = sum.text();
    if (const auto point = text.find('.');
        point != std::string::npos && text.find_first_not_of('0', point + 1) == std::string::npos)
        text.erase(point);
    return text;
}

}  // namespace

std::vector<db::Row> select_report_records(db::Connection& connection, const ReportSelection& selection) {
    return connection.execute(SELECT_RECORDS, parameters(selection)).rows;
}

std::string report_totals_text(db::Connection& connection, const ReportSelection& selection) {
    const auto result = connection.execute(SELECT_TOTALS, parameters(selection));
    const db::Row& row = result.rows.at(0);
    return totals_text(row[0], row[1]);
}

std::string totals_text(const db::Value& weight_sum, const db::Value& amount_sum) {
    return "Total Weight: " + weight_text(weight_sum) + " | Total Amount: " + amount_text(amount_sum);
}

}  // namespace tarnvik::admin
