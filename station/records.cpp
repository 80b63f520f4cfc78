/*
 * Reads, sums and deletes rows of the requests table and writes audit_log rows, all through a
 * connection the caller supplies. A delete runs in one transaction that locks the row, copies it
 * into audit_log and removes it. A reprint writes the same audit columns from a row the caller has
 * already read.
 */
#include "station/records.h"

#include "common/number_format.h"

#include <cstdlib>

namespace tarnvik::station {

std::vector<db::Row> records_of_day(db::Connection& connection, const db::Date& day) {
    return connection.execute("SELECT * FROM requests WHERE date = ?;", {day}).rows;
}

// Runs the same query as records_of_day, but binds the date as text for callers that hold a date
// string.
std::vector<db::Row> records_of_date(db::Connection& connection, const std::string& date_text) {
    return connection.execute("SELECT * FROM requests WHERE date = ?", {date_text}).rows;
}

// A day with no rows sums to SQL NULL, so the result is nullopt unless the sum reads as a real, an
// integer or text.
std::optional<double> weight_sum_of_date(db::Connection& connection, const std::string& date_text) {
    const auto result = connection.execute("SELECT SUM(weight) FROM requests WHERE date = ?", {date_text});
    if (result.rows.empty()) return std::nullopt;
    const db::Value& sum = result.rows.front()[0];
    if (sum.is_real()) return sum.real();
    if (sum.is_integer()) return static_cast<double>(sum.integer());
    // strtod takes the leading number of the text and gives 0 when none can be parsed.
    if (sum.is_text()) return std::strtod(sum.text().c_str(), nullptr);  // a DECIMAL sum
    return std::nullopt;
}

QString total_weight_text(std::optional<double> sum) {
    return QStringLiteral("Total Weight: ") + QString::fromStdString(format_total(sum)) + QStringLiteral(" KG");
}

std::optional<db::Row> record_by_id(db::Connection& connection, long long id) {
    auto rows = connection.execute("SELECT * FROM requests WHERE id = ?", {id}).rows;
    if (rows.empty()) return std::nullopt;
    // Only the first row is returned; the local vector is moved from because it is discarded
    // anyway.
    return std::move(rows.front());
}

namespace {

constexpr const char* AUDIT_COLUMNS =
    "INSERT INTO audit_log (program, actor, action, record_id, qr_token, Users, batch, weight, Amount, date) ";

// Integer, date and text values pass through unchanged, and any other kind is bound as NULL.
db::Param param_of(const db::Value& value) {
    if (value.is_integer()) return value.integer();
    if (value.is_date()) return value.date();
    if (value.is_text()) return value.text();
    return db::Null{};
}

}  // namespace

bool delete_record(db::Connection& connection, long long id, const std::string& actor) {
    // A failing begin throws before the try block, so no rollback is attempted for it.
    connection.begin();
    try {
        // Locks the record, so a second station deleting it waits and then finds nothing.
        if (connection.execute("SELECT id FROM requests WHERE id = ? FOR UPDATE", {id}).rows.empty()) {
            connection.rollback();
            return false;
        }
        // The audit row is copied from the locked row before the delete, so the log keeps the
        // values as they were when deleted.
        connection.execute(std::string(AUDIT_COLUMNS) +
                               "SELECT 'station', ?, 'delete', id, qr_token, Users, batch, weight, Amount, date "
                               "FROM requests WHERE id = ?",
                           {actor, id});
        connection.execute("DELETE FROM requests WHERE id = ?", {id});
        connection.commit();
        return true;
    } catch (...) {
        try {
            connection.rollback();
        } catch (const std::exception&) {
            // A lost connection has already taken the transaction with it.
        }
        throw;
    }
}

void log_reprint(db::Connection& connection, const db::Row& record, const std::string& actor) {
    // The logged values come from the caller's row, not from a fresh read, and no transaction
    // wraps this insert.
    connection.execute(std::string(AUDIT_COLUMNS) + "VALUES ('station', ?, 'reprint', ?, ?, ?, ?, ?, ?, ?)",
                       {actor, param_of(record["id"]), param_of(record["qr_token"]), param_of(record["Users"]),
                        param_of(record["batch"]), param_of(record["weight"]), param_of(record["Amount"]),
                        param_of(record["date"])});
}

}  // namespace tarnvik::station
