#pragma once

#include "common/db/connection.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tarnvik::station {

// The weighing records of one date, every column in the table's order.
std::vector<db::Row> records_of_day(db::Connection& connection, const db::Date& day);
// The same for a date as the user typed it; the text goes to the database unchanged.
std::vector<db::Row> records_of_date(db::Connection& connection, const std::string& date_text);

// The sum of the weights of a date's records; nothing when there is none.
std::optional<double> weight_sum_of_date(db::Connection& connection, const std::string& date_text);
// "Total Weight: <total> KG"
QString total_weight_text(std::optional<double> sum);

// The record with that id, every column in the table's order; nothing when no record has it.
std::optional<db::Row> record_by_id(db::Connection& connection, long long id);

// Deletes the record with that id and writes its audit row in one transaction:
// both or neither. `actor` is the signed-in operator's token. False when no
// record had that id; then nothing is written.
bool delete_record(db::Connection& connection, long long id, const std::string& actor);

// Writes the audit row of a reprint of `record` (every column in the table's order).
void log_reprint(db::Connection& connection, const db::Row& record, const std::string& actor);

}  // namespace tarnvik::station
