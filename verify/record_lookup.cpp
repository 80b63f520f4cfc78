#include "verify/record_lookup.h"

#include "verify/verification_page.h"

#include <mysqld_error.h>

#include <optional>
#include <vector>

namespace tarnvik::verify {

namespace {

// The record with what the weighing kept beside it, and after it its latest deletion:
// one round trip of plain indexed look-ups, which the server plans at each request in far
// less time than subqueries; the statement is prepared once per connection, since
// preparing it again at each request cost a round trip and a parse. The deletion's row has no id, and its batch
// and day stand in the record's columns. The tables' collation takes other letter case,
// accents and trailing blanks as equal, so "0B7F%C3%A0..." or the token with "%20"
// appended would show the record: the BINARY comparison keeps the match exact, the
// plain one keeps the index in use. MariaDB takes the statement time limit from the
// session; MySQL from the hint.
enum class Key { Token, Serial };

// A database that has not got every table yet asks without them.
std::string record_statement(Key key, bool with_audit, bool with_details) {
    std::string sql = "SELECT /*+ MAX_EXECUTION_TIME(1500) */ r.id, r.Users, r.batch, r.weight, r.Amount, r.date, ";
    sql += with_details ? "d.gtin, d.product_name, d.best_before "
                        : "NULL AS gtin, NULL AS product_name, NULL AS best_before ";
    if (key == Key::Token) {
        sql += "FROM requests r ";
        if (with_details) sql += "LEFT JOIN weighing_details d ON d.qr_token = r.qr_token ";
        sql += "WHERE r.qr_token = ? AND BINARY r.qr_token = ?";
        if (with_audit)
            sql += " UNION ALL (SELECT NULL, NULL, a.batch, NULL, NULL, DATE(a.time), NULL, NULL, NULL "
                   "FROM audit_log a WHERE a.qr_token = ? AND BINARY a.qr_token = ? AND a.action = 'delete' "
                   "ORDER BY a.time DESC, a.id DESC LIMIT 1)";
    } else {
        sql += "FROM weighing_details d JOIN requests r ON r.qr_token = d.qr_token "
               "WHERE d.serial = ? AND BINARY d.serial = ?";
        if (with_audit)
            sql += " UNION ALL (SELECT NULL, NULL, a.batch, NULL, NULL, DATE(a.time), d.gtin, NULL, NULL "
                   "FROM weighing_details d JOIN audit_log a ON a.qr_token = d.qr_token AND BINARY a.qr_token = "
                   "d.qr_token WHERE d.serial = ? AND BINARY d.serial = ? AND a.action = 'delete' "
                   "ORDER BY a.time DESC, a.id DESC LIMIT 1)";
    }
    return sql;
}

struct Statement {
    std::string sql;
    std::size_t parameters;
};

Statement statement_for(Key key, bool with_audit, bool with_details) {
    return {record_statement(key, with_audit, with_details), with_audit ? 4u : 2u};
}

const Statement BY_TOKEN = statement_for(Key::Token, true, true);
const Statement BY_SERIAL = statement_for(Key::Serial, true, true);

bool table_exists(db::Connection& connection, const char* table) {
    try {
        connection.execute(std::string("SELECT 1 FROM ") + table + " LIMIT 0");
        return true;
    } catch (const db::DbError& error) {
        if (error.code() != ER_NO_SUCH_TABLE) throw;
        return false;
    }
}

std::vector<db::Row> rows_of(db::Connection& connection, const Statement& statement, const std::string& value) {
    return connection.execute_prepared(statement.sql, std::vector<db::Param>(statement.parameters, value)).rows;
}

// The rows of the look-up; nothing when a table it needs is missing.
std::optional<std::vector<db::Row>> look_up(db::Connection& connection, Key key, const std::string& value) {
    try {
        return rows_of(connection, key == Key::Token ? BY_TOKEN : BY_SERIAL, value);
    } catch (const db::DbError& error) {
        if (error.code() != ER_NO_SUCH_TABLE) throw;
    }
    const bool audit = table_exists(connection, "audit_log");
    const bool details = table_exists(connection, "weighing_details");
    if (key == Key::Serial && !details) return std::nullopt;
    return rows_of(connection, statement_for(key, audit, details), value);
}

// The record's row when it is there (a token may have a deletion and be stored again),
// else its deletion's; none when neither is.
const db::Row* row_to_show(const std::optional<std::vector<db::Row>>& rows) {
    if (!rows || rows->empty()) return nullptr;
    for (const db::Row& row : *rows)
        if (!row["id"].is_null()) return &row;
    return &rows->front();
}

PageAnswer answer_from_row(const db::Row* row) {
    if (!row) return {404, render_not_found_page()};
    if (!(*row)["id"].is_null()) return {200, render_found_page(*row)};
    return {410, render_withdrawn_page((*row)["batch"], (*row)["date"])};
}

}  // namespace

PageAnswer request_view(db::Connection& connection, const std::string& token) {
    const auto rows = look_up(connection, Key::Token, token);
    return answer_from_row(row_to_show(rows));
}

PageAnswer link_view(db::Connection& connection, const gs1::LinkPath& link) {
    const auto rows = look_up(connection, Key::Serial, link.serial);
    const db::Row* row = row_to_show(rows);
    if (!row) return {404, render_not_found_page()};
    const db::Value& gtin = (*row)["gtin"];
    const db::Value& batch = (*row)["batch"];
    if (!gtin.is_text() || gtin.text() != link.gtin14 || !batch.is_text() || batch.text() != link.batch)
        return {404, render_not_found_page()};
    return answer_from_row(row);
}

}  // namespace tarnvik::verify
