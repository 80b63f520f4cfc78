#pragma once

#include "common/db/connection.h"

#include <QString>

#include <optional>
#include <stdexcept>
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

// A record id typed by the user does not read as a whole number.
class BadRecordId : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Reads a typed record id: white space at both ends is ignored and one leading
// sign is allowed; everything else must be decimal digits.
long long parse_record_id(const QString& text);

// Deletes the record with that id (if any) and commits.
void delete_record(db::Connection& connection, long long id);

}  // namespace tarnvik::station
