#pragma once

#include "common/clock.h"
#include "common/desktop.h"

// What the benchmark and the example tool install instead of the real clock and
// desktop: a fixed moment, and no browser opening.
class FixedClock final : public tarnvik::Clock {
public:
    tarnvik::LocalDateTime now() const override { return {2026, 3, 5, 10, 30, 0}; }
};

class NoDesktop final : public tarnvik::Desktop {
public:
    void open_url(const std::string&) override {}
    void open_file(const std::string&) override {}
    bool is_windows() const override { return false; }
};
