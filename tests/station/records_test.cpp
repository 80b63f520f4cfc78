#include "station/records.h"
#include "tests/station/station_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace tarnvik::station {
namespace {

TEST(ParseRecordId, AcceptsDigitsWithOneSignAndSurroundingSpace) {
    const std::pair<const char*, long long> cases[] = {
        {"12", 12}, {" 12 ", 12}, {"+12", 12}, {"\t12\n", 12}, {"-3", -3}, {" -3", -3},
        {"007", 7}, {"0", 0},     {"9223372036854775807", 9223372036854775807LL},
        // Whole numbers beyond any id still delete nothing, like any id no record has.
        {"99999999999999999999", std::numeric_limits<long long>::max()},
        {"-99999999999999999999", std::numeric_limits<long long>::min()},
    };
    for (const auto& [text, id] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_record_id(QString::fromUtf8(text)), id);
    }
}

TEST(ParseRecordId, RefusesAnythingElseWithAClearReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"12.0", "'12.0' is not a whole number"},
        {"abc", "'abc' is not a whole number"},
        {"1 2", "'1 2' is not a whole number"},
        {"+-1", "'+-1' is not a whole number"},
        {"--1", "'--1' is not a whole number"},
        {"+", "'+' is not a whole number"},
        {"0x1A", "'0x1A' is not a whole number"},
        {"1e3", "'1e3' is not a whole number"},
        {"١٢", "'١٢' is not a whole number"},
        {"", "no id was typed"},
        {"   ", "only spaces were typed"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        try {
            parse_record_id(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted";
        } catch (const BadRecordId& error) {
            EXPECT_STREQ(error.what(), reason);
        }
    }
}

TEST(TotalWeightText, ShowsTheShortestFormAndZeroForNothing) {
    EXPECT_EQ(total_weight_text(30.0).toStdString(), "Total Weight: 30.0 KG");
    EXPECT_EQ(total_weight_text(12.75).toStdString(), "Total Weight: 12.75 KG");
    EXPECT_EQ(total_weight_text(0.0).toStdString(), "Total Weight: 0 KG");
    EXPECT_EQ(total_weight_text(std::nullopt).toStdString(), "Total Weight: 0 KG");
}

using DayTotalTest = testing::StationDatabaseTest;

TEST_F(DayTotalTest, SumsTheWeightTextsOfTheDateOnly) {
    struct Case {
        std::vector<std::string> weights;
        const char* total;
    };
    const Case cases[] = {
        {{"10", "20"}, "Total Weight: 30.0 KG"},
        {{"12.5", "0.25"}, "Total Weight: 12.75 KG"},
        {{}, "Total Weight: 0 KG"},
        {{"0", "0"}, "Total Weight: 0 KG"},
        {{"10.5", "4.5"}, "Total Weight: 15.0 KG"},
        {{"abc", "3"}, "Total Weight: 3.0 KG"},
        {{"0.1", "0.2"}, "Total Weight: 0.30000000000000004 KG"},
    };
    int token = 0;
    for (const auto& c : cases) {
        database->reset();
        create_tables();
        for (const auto& weight : c.weights)
            add_record(std::string("op"), "B1", weight, 1, std::string("2026-03-05"), "t" + std::to_string(++token));
        add_record(std::string("op"), "B1", "1000", 1, std::string("2026-03-06"), "t" + std::to_string(++token));
        SCOPED_TRACE(c.total);
        EXPECT_EQ(total_weight_text(weight_sum_of_date(db::mysqlcon(), "2026-03-05")).toStdString(), c.total);
    }
}

}  // namespace
}  // namespace tarnvik::station
