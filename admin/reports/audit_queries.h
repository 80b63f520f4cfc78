#pragma once

#include "common/db/connection.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnvik::admin {

// Which audit rows to list; an unset or empty part lets every row through.
struct AuditFilter {
    std::optional<db::Date> from;  // first day, by the row's time
    std::optional<db::Date> to;    // last day, included
    std::string action;            // "delete", "reprint", "close_pallet", "remove_box", "despatch",
                                   // "create_key", "revoke_key"
    std::string actor;             // an operator's token, matched whole
};

// The audit columns in the order the audit list and its CSV file show them.
inline constexpr const char* AUDIT_LIST_COLUMNS =
    "time, program, actor, action, record_id, qr_token, Users, batch, weight, Amount, date";
inline constexpr int AUDIT_ACTION_COLUMN = 3;

// The rows that pass the filter, newest first; none while no audit row was ever written.
std::vector<db::Row> select_audit_rows(db::Connection& connection, const AuditFilter& filter);

}  // namespace tarnvik::admin
