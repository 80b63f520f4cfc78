/*
 * Tests parse_id, which turns typed QString text into an id. It allows surrounding whitespace, one
 * leading sign and decimal digits, and clamps values beyond the range of long long to its limits.
 * Any other text throws BadId, whose message quotes what was typed or says that nothing or only
 * spaces were typed.
 */
#include "common/id_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

namespace tarnvik {
namespace {

TEST(ParseId, AcceptsDigitsWithOneSignAndSurroundingSpace) {
    // Twenty digits exceed long long, so the result clamps to max or min instead of throwing.
    const std::pair<const char*, long long> cases[] = {
        {"12", 12}, {" 12 ", 12}, {"+12", 12}, {"\t12\n", 12}, {"-3", -3}, {" -3", -3},
        {"007", 7}, {"0", 0},     {"9223372036854775807", 9223372036854775807LL},
        // Whole numbers beyond any id match no row, like any id no row has.
        {"99999999999999999999", std::numeric_limits<long long>::max()},
        {"-99999999999999999999", std::numeric_limits<long long>::min()},
    };
    for (const auto& [text, id] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_id(QString::fromUtf8(text)), id);
    }
}

TEST(ParseId, RefusesABadCharacterAnywhereWithAClearReason) {
    using namespace std::literals;
    const std::pair<std::string_view, const char*> cases[] = {
        {"12.0", "'12.0' is not a whole number"},
        {"abc", "'abc' is not a whole number"},
        {"x", "'x' is not a whole number"},
        {"12a", "'12a' is not a whole number"},
        {"7.", "'7.' is not a whole number"},
        {"2x", "'2x' is not a whole number"},
        {"a12", "'a12' is not a whole number"},
        {"1 2", "'1 2' is not a whole number"},
        {"+-1", "'+-1' is not a whole number"},
        {"--1", "'--1' is not a whole number"},
        {"+", "'+' is not a whole number"},
        {"0x1A", "'0x1A' is not a whole number"},
        {"1e3", "'1e3' is not a whole number"},
        {"١٢", "'١٢' is not a whole number"},
        {"1\0002"sv, "'1\xEF\xBF\xBD" "2' is not a whole number"},
        {"1234567890123456789012345678901234567890x", "'1234567890123456789012345678901234567890\xE2\x80\xA6' is not a whole number"},
        {"", "no id was typed"},
        {"   ", "only spaces were typed"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(std::string(text));
        try {
            // The text is passed with an explicit size, so the case holding an embedded NUL
            // reaches parse_id whole instead of being cut at that NUL.
            parse_id(QString::fromUtf8(text.data(), text.size()));
            ADD_FAILURE() << "accepted";
        } catch (const BadId& error) {
            EXPECT_STREQ(error.what(), reason);
        }
    }
}

}  // namespace
}  // namespace tarnvik
