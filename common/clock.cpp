/*
 * Formats local dates and supplies the process-wide clock. A function-local static shared pointer
 * starts as a system clock reading local time. clock() dereferences it, and set_clock() swaps it,
 * putting the system clock back when given null and returning the one it replaced.
 */
#include "clock.h"

#include <ctime>
#include <cstdio>

namespace tarnvik {

std::string LocalDateTime::iso_date() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

std::string LocalDateTime::day_month_year() const {
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", day, month, year);
    return text;
}

namespace {

class SystemClock final : public Clock {
public:
    LocalDateTime now() const override {
        std::time_t seconds = std::time(nullptr);
        std::tm local{};
        // localtime_r fills a caller-owned tm, so concurrent callers never share a static buffer.
        // tm_year counts from 1900 and tm_mon from 0, hence the additions.
        localtime_r(&seconds, &local);
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec};
    }
};

std::shared_ptr<const Clock>& installed_clock() {
    static std::shared_ptr<const Clock> current = std::make_shared<SystemClock>();
    return current;
}

}  // namespace

const Clock& clock() { return *installed_clock(); }

std::shared_ptr<const Clock> set_clock(std::shared_ptr<const Clock> replacement) {
    auto previous = installed_clock();
    installed_clock() = replacement ? std::move(replacement) : std::make_shared<SystemClock>();
    return previous;
}

}  // namespace tarnvik
