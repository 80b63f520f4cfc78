#pragma once

#include "admin/reports/report_queries.h"
#include "common/db/connection.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnvik::admin {

// A date typed as YYYY-MM-DD that names a day of the calendar; nothing otherwise.
std::optional<db::Date> parse_iso_date(const std::string& text);

// Days from `first` to `last`, both included; 0 when `last` comes before `first`.
long long days_from_to(const db::Date& first, const db::Date& last);

struct DayWeight {
    db::Date day;
    double weight = 0;
    bool operator==(const DayWeight&) const = default;
};

// The weight sum of each day of the selection that has records, as the database
// adds the stored weight texts, in date order.
std::vector<DayWeight> select_daily_weights(db::Connection& connection, const ReportSelection& selection);

// One entry for every day from `first` to `last`: the sum given for that day, or
// zero. Sums of days outside the range are left out.
std::vector<DayWeight> daily_weight_series(const db::Date& first, const db::Date& last,
                                           const std::vector<DayWeight>& sums);

}  // namespace tarnvik::admin
