/*
 * Lists audit_log rows newest first, narrowed by an optional first day, last day, action and
 * actor. Each filter part that is set adds one condition and one bound parameter, in the same
 * order. A database whose audit table was never created yields no rows rather than an error.
 */
#include "admin/reports/audit_queries.h"

#include <mysqld_error.h>

namespace tarnvik::admin {

std::vector<db::Row> select_audit_rows(db::Connection& connection, const AuditFilter& filter) {
    // Only fixed fragments are joined; every typed value is a bound parameter.
    std::string sql = std::string("SELECT ") + AUDIT_LIST_COLUMNS + " FROM audit_log WHERE TRUE";
    std::vector<db::Param> params;
    if (filter.from) {
        sql += " AND time >= ?";
        params.emplace_back(*filter.from);
    }
    if (filter.to) {
        // Comparing with the start of the following day includes every time on the last day,
        // whatever its hour.
        sql += " AND time < DATE_ADD(?, INTERVAL 1 DAY)";
        params.emplace_back(*filter.to);
    }
    if (!filter.action.empty()) {
        sql += " AND action = ?";
        params.emplace_back(filter.action);
    }
    if (!filter.actor.empty()) {
        sql += " AND actor = ?";
        params.emplace_back(filter.actor);
    }
    sql += " ORDER BY time DESC, id DESC";
    try {
        return connection.execute(sql, params).rows;
    } catch (const db::DbError& error) {
        // Any other database error still reaches the caller.
        if (error.code() == ER_NO_SUCH_TABLE) return {};
        throw;
    }
}

}  // namespace tarnvik::admin
