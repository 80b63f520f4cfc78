/*
 * Pins the text of format_double, which is the shortest round-trip form laid out like Python: a
 * trailing .0 on whole values, and a two-digit signed exponent from 1e16 upward and below 1e-4.
 * format_total shows a missing, zero or negative-zero total as "0" and otherwise rounds to six
 * decimals before using the same form.
 */
#include "common/number_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnvik {
namespace {

TEST(FormatDouble, ShortestRoundTripWithPythonLayout) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {15.0, "15.0"},
        {30.0, "30.0"},
        {12.75, "12.75"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {0.000015, "1.5e-05"},
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1.5e300, "1.5e+300"},
        {-2.5, "-2.5"},
        {-0.00001, "-1e-05"},
        {123456789.125, "123456789.125"},
        {5e-324, "5e-324"},
        {0.0, "0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(FormatTotal, NullAndZeroShowAWholeZero) {
    EXPECT_EQ(format_total(std::nullopt), "0");
    EXPECT_EQ(format_total(0.0), "0");
    EXPECT_EQ(format_total(-0.0), "0");
    EXPECT_EQ(format_total(30.0), "30.0");
    EXPECT_EQ(format_total(12.75), "12.75");
}

TEST(FormatTotal, RoundsToSixDecimalsBeforeTheShortestForm) {
    // Adding 14.94 ten thousand times drifts away from 149400, and rounding to six decimals brings
    // it back to 149400.0.
    double many = 0;
    for (int i = 0; i < 10000; ++i) many += 14.94;
    const std::pair<double, const char*> cases[] = {
        {many, "149400.0"},
        {0.1 + 0.2, "0.3"},
        {2.5 + 0.25 + 0.125, "2.875"},
        {0.0000004, "0"},  // rounds to nothing
        {0.0000016, "2e-06"},
        {-1.0000004, "-1.0"},
        {1e20, "1e+20"},
    };
    for (const auto& [sum, text] : cases) EXPECT_EQ(format_total(sum), text) << text;
}

}  // namespace
}  // namespace tarnvik
