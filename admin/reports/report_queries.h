#pragma once

#include "common/db/connection.h"

#include <string>
#include <vector>

namespace tarnvik::admin {

// What the report selects: one batch's records dated from `start_date` to
// `end_date`, both included. The texts go to the database as typed.
struct ReportSelection {
    std::string start_date;
    std::string end_date;
    std::string batch;
};

// Every column of the selected records, in the database's order.
std::vector<db::Row> select_report_records(db::Connection& connection, const ReportSelection& selection);

// The selected records for a CSV file: the seven columns of each record, then what the
// station kept beside it (gross, tare, net, source, gtin, serial, best_before), NULL where
// a record has no such row.
std::vector<db::Row> select_export_records(db::Connection& connection, const ReportSelection& selection);

// "Total Weight: <sum> | Total Amount: <sum>" over the selected records.
std::string report_totals_text(db::Connection& connection, const ReportSelection& selection);

// The totals line for the two sums as the database returns them (NULL when
// nothing is selected).
std::string totals_text(const db::Value& weight_sum, const db::Value& amount_sum);

}  // namespace tarnvik::admin
