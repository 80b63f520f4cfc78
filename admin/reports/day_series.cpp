/*
 * Handles the day-by-day weight data behind the chart. Dates are parsed and counted, each day's
 * summed weight is read from requests, and gaps are filled so every day of a range has an entry.
 * Dates are converted to std::chrono::sys_days for the arithmetic and converted back to db::Date
 * for the results.
 */
#include "admin/reports/day_series.h"

#include "common/number_format.h"

#include <chrono>
#include <cstdlib>
#include <map>

namespace tarnvik::admin {

namespace {

using std::chrono::sys_days;

// Expects a valid calendar date, as parse_iso_date guarantees; the result counts days since the
// epoch, so subtracting two results gives a day difference.
sys_days to_days(const db::Date& date) {
    return sys_days(std::chrono::year(date.year) / std::chrono::month(static_cast<unsigned>(date.month)) /
                    std::chrono::day(static_cast<unsigned>(date.day)));
}

db::Date from_days(sys_days days) {
    const std::chrono::year_month_day date(days);
    return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(static_cast<unsigned>(date.day()))};
}

// SUM can come back as a real, an integer or a text, depending on the stored column. A text that
// does not start with a number gives 0 through strtod, and NULL or any other kind also counts as
// 0.
double number_of(const db::Value& sum) {
    if (sum.is_real()) return sum.real();
    if (sum.is_integer()) return static_cast<double>(sum.integer());
    if (sum.is_text()) return std::strtod(sum.text().c_str(), nullptr);
    return 0;
}

}  // namespace

std::optional<db::Date> parse_iso_date(const std::string& text) {
    // The length and dash checks come first, so the substr and indexing calls below never go out
    // of range.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Only ASCII digits pass, so a sign or space in a field rejects the text before stoi could
    // accept it.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const db::Date date{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))};
    const std::chrono::year_month_day calendar(std::chrono::year(date.year),
                                               std::chrono::month(static_cast<unsigned>(date.month)),
                                               std::chrono::day(static_cast<unsigned>(date.day)));
    // The database holds no year 0.
    if (!calendar.ok() || date.year == 0) return std::nullopt;
    return date;
}

long long days_from_to(const db::Date& first, const db::Date& last) {
    // The +1 counts both ends: the same day gives 1, and a last day one day before the first gives
    // -1 + 1 = 0.
    const auto count = (to_days(last) - to_days(first)).count() + 1;
    return count > 0 ? count : 0;
}

std::vector<DayWeight> select_daily_weights(db::Connection& connection, const ReportSelection& selection) {
    // BETWEEN includes both end dates, and GROUP BY gives at most one row per stored date.
    const auto result = connection.execute(
        "SELECT date, SUM(weight) FROM requests WHERE date BETWEEN ? AND ? AND batch = ? "
        "GROUP BY date ORDER BY date",
        {selection.start_date, selection.end_date, selection.batch});
    std::vector<DayWeight> sums;
    // Rows whose date column is not a date, such as a NULL date, are skipped rather than charted.
    for (const auto& row : result.rows)
        if (row[0].is_date()) sums.push_back({row[0].date(), round_total(number_of(row[1]))});
    return sums;
}

std::vector<DayWeight> daily_weight_series(const db::Date& first, const db::Date& last,
                                           const std::vector<DayWeight>& sums) {
    std::map<sys_days, double> by_day;
    // Adding rather than assigning merges two sums given for the same day into one value.
    for (const auto& sum : sums) by_day[to_days(sum.day)] += sum.weight;
    std::vector<DayWeight> series;
    // Steps one day at a time through first..last inclusive, so the result is empty when last
    // comes before first. For first = the 1st, last = the 3rd and one sum w on the 2nd, the result
    // is 0, w, 0.
    for (sys_days day = to_days(first); day <= to_days(last); day += std::chrono::days(1)) {
        const auto found = by_day.find(day);
        series.push_back({from_days(day), found == by_day.end() ? 0.0 : found->second});
    }
    return series;
}

}  // namespace tarnvik::admin
