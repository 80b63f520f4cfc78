#pragma once

#include <memory>
#include <string>

namespace tarnvik {

// A local calendar date and wall-clock time, as the station computer shows it.
struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    std::string iso_date() const;        // YYYY-MM-DD
    std::string day_month_year() const;  // DD/MM/YYYY
    bool operator==(const LocalDateTime&) const = default;
};

// Source of "today" and "now"; tests replace it to pin the time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalDateTime now() const = 0;
};

// The clock the programs read. Defaults to the system's local time.
const Clock& clock();
// Installs a replacement (nullptr restores the system clock); returns the previous one.
std::shared_ptr<const Clock> set_clock(std::shared_ptr<const Clock> replacement);

}  // namespace tarnvik
