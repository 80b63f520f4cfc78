/*
 * Tests how a day's total weight is summed from stored weighing rows and written as label text,
 * and how weighings are stored. The database tests use the station test database. The sum cases
 * reset it and recreate the tables for each case, so no case sees another's rows. The storing
 * tests check that a repeated token finds its existing row, and that the requests table is created
 * only when it is absent.
 */
#include "station/records.h"
#include "station/weighing.h"
#include "tests/station/station_fixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarnvik::station {
namespace {

// A whole number keeps one decimal ("30.0"), other numbers keep only the decimals they need
// ("12.75"), and both zero and no value give a plain "0".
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
    // Each case lists the weight texts stored on 2026-03-05. A text that is not a number adds
    // nothing, so {"abc", "3"} totals 3.0.
    const Case cases[] = {
        {{"10", "20"}, "Total Weight: 30.0 KG"},
        {{"12.5", "0.25"}, "Total Weight: 12.75 KG"},
        {{}, "Total Weight: 0 KG"},
        {{"0", "0"}, "Total Weight: 0 KG"},
        {{"10.5", "4.5"}, "Total Weight: 15.0 KG"},
        {{"abc", "3"}, "Total Weight: 3.0 KG"},
        {{"0.1", "0.2"}, "Total Weight: 0.3 KG"},  // rounded to six decimals
    };
    // The token keeps rising across cases, so every row gets its own token: "t1", "t2", and so on.
    int token = 0;
    for (const auto& c : cases) {
        database->reset();
        create_tables();
        for (const auto& weight : c.weights)
            add_record(std::string("op"), "B1", weight, 1, std::string("2026-03-05"), "t" + std::to_string(++token));
        // A 1000 kg row on the next day must stay out of the sum; if it were counted, every
        // expected total would be off by 1000.
        add_record(std::string("op"), "B1", "1000", 1, std::string("2026-03-06"), "t" + std::to_string(++token));
        SCOPED_TRACE(c.total);
        EXPECT_EQ(total_weight_text(weight_sum_of_date(db::mysqlcon(), "2026-03-05")).toStdString(), c.total);
    }
}

using StoreTest = testing::StationDatabaseTest;

// store_weighing returns the row id. The same token sent twice gives back the first id and leaves
// one row, while a different token adds a second row with a new id.
TEST_F(StoreTest, ATokenSentAgainFindsTheRowTheServerKeptInsteadOfStoringItTwice) {
    create_tables();
    const Weighing weighing{"op1", "B1", "2", "1.5", testing::kToday, {}};
    const long long first = store_weighing(db::mysqlcon(), weighing, "tok-unconfirmed");
    EXPECT_EQ(store_weighing(db::mysqlcon(), weighing, "tok-unconfirmed"), first);
    EXPECT_EQ(database->count("requests"), 1);
    EXPECT_NE(store_weighing(db::mysqlcon(), weighing, "tok-other"), first) << "a new token is a new weighing";
    EXPECT_EQ(database->count("requests"), 2);
}

TEST_F(StoreTest, TheTableIsCreatedOnlyWhenItIsMissing) {
    create_requests_table(db::mysqlcon());
    EXPECT_EQ(database->count("requests"), 0);
    add_record(std::string("op"), "B1", "1", 1, std::string(testing::kTodayIso), "t1");
    // The row added before this call survives it, which shows that an existing table is left
    // alone.
    create_requests_table(db::mysqlcon());
    EXPECT_EQ(database->count("requests"), 1);
    database->execute("DROP TABLE requests");
    // A table of another name is created and dropped, so its brief presence must not count as
    // requests being there; requests is then made anew and empty.
    database->execute("CREATE TABLE batch_other (x INT)");
    database->execute("DROP TABLE batch_other");
    create_requests_table(db::mysqlcon());
    EXPECT_EQ(database->count("requests"), 0);
}

}  // namespace
}  // namespace tarnvik::station
