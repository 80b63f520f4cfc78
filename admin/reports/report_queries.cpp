/*
 * Runs the report's SQL against a db::Connection. Every query filters requests by a date range and
 * a batch and takes the same five parameters from parameters(), so each query must keep its
 * placeholders in that order. The export query joins weighing_details; when that table is missing,
 * it falls back to a query with the same columns left NULL. The totals are two sums, turned into
 * one line of text by weight_text and amount_text.
 */
#include "admin/reports/report_queries.h"

#include "common/db/schema.h"
#include "common/number_format.h"

namespace tarnvik::admin {

namespace {

// A typed date the server cannot read would be compared as the zero date, so a bad
// start date would select everything from the beginning: such a range selects nothing.
constexpr const char* SELECT_RECORDS =
    "SELECT * FROM requests WHERE date BETWEEN ? AND ? AND batch = ? "
    "AND CAST(? AS DATE) IS NOT NULL AND CAST(? AS DATE) IS NOT NULL";
// net is the record's weight only when a details row matched, and NULL otherwise, so a record
// without details shows no net.
constexpr const char* SELECT_EXPORT =
    "SELECT r.id, r.Users, r.batch, r.weight, r.Amount, r.date, r.qr_token, d.gross_weight AS gross, d.tare, "
    "CASE WHEN d.qr_token IS NULL THEN NULL ELSE r.weight END AS net, d.source, d.gtin, d.serial, d.best_before "
    "FROM requests r LEFT JOIN weighing_details d ON d.qr_token = r.qr_token "
    "WHERE r.date BETWEEN ? AND ? AND r.batch = ? "
    "AND CAST(? AS DATE) IS NOT NULL AND CAST(? AS DATE) IS NOT NULL ORDER BY r.id";
// A database whose stations never kept details: the same columns, all empty.
constexpr const char* SELECT_EXPORT_WITHOUT_DETAILS =
    "SELECT id, Users, batch, weight, Amount, date, qr_token, NULL AS gross, NULL AS tare, NULL AS net, "
    "NULL AS source, NULL AS gtin, NULL AS serial, NULL AS best_before FROM requests "
    "WHERE date BETWEEN ? AND ? AND batch = ? "
    "AND CAST(? AS DATE) IS NOT NULL AND CAST(? AS DATE) IS NOT NULL ORDER BY id";
constexpr const char* SELECT_TOTALS =
    "SELECT SUM(weight), SUM(Amount) FROM requests WHERE date BETWEEN ? AND ? AND batch = ? "
    "AND CAST(? AS DATE) IS NOT NULL AND CAST(? AS DATE) IS NOT NULL";

// Matches the placeholder order: the two dates for BETWEEN, the batch, then the two dates again
// for the CAST checks.
std::vector<db::Param> parameters(const ReportSelection& selection) {
    return {selection.start_date, selection.end_date, selection.batch, selection.start_date, selection.end_date};
}

// A NULL sum, as when nothing is selected, reads None. A real sum is rounded by round_total before
// formatting, and an integer sum is formatted as a double. Any other type falls back to its
// display text.
std::string weight_text(const db::Value& sum) {
    if (sum.is_null()) return "None";
    if (sum.is_real()) return format_double(round_total(sum.real()));
    if (sum.is_integer()) return format_double(static_cast<double>(sum.integer()));
    return sum.display();
}

// A SUM over an integer column comes back as an exact DECIMAL; show its whole number.
std::string amount_text(const db::Value& sum) {
    // Only text values are trimmed; any other type is shown through its display text.
    if (!sum.is_text()) return sum.display();
    std::string text = sum.text();
    // Only a fraction made entirely of zeros is dropped: 1250.00 becomes 1250, while 1250.50 is
    // kept as it is.
    if (const auto point = text.find('.');
        point != std::string::npos && text.find_first_not_of('0', point + 1) == std::string::npos)
        text.erase(point);
    return text;
}

}  // namespace

std::vector<db::Row> select_report_records(db::Connection& connection, const ReportSelection& selection) {
    return connection.execute(SELECT_RECORDS, parameters(selection)).rows;
}

std::vector<db::Row> select_export_records(db::Connection& connection, const ReportSelection& selection) {
    try {
        return connection.execute(SELECT_EXPORT, parameters(selection)).rows;
    } catch (const db::DbError& error) {
        // Only a missing weighing_details table leads to the fallback; any other database error is
        // rethrown to the caller.
        if (db::missing_table(error) != "weighing_details") throw;
    }
    return connection.execute(SELECT_EXPORT_WITHOUT_DETAILS, parameters(selection)).rows;
}

std::string report_totals_text(db::Connection& connection, const ReportSelection& selection) {
    const auto result = connection.execute(SELECT_TOTALS, parameters(selection));
    // An aggregate without GROUP BY returns one row even when nothing matches, with NULL sums, so
    // at(0) finds a row.
    const db::Row& row = result.rows.at(0);
    return totals_text(row[0], row[1]);
}

std::string totals_text(const db::Value& weight_sum, const db::Value& amount_sum) {
    return "Total Weight: " + weight_text(weight_sum) + " | Total Amount: " + amount_text(amount_sum);
}

}  // namespace tarnvik::admin
