/*
 * Tests the admin report pieces: the CSV line and document writer, checked byte for byte and read
 * back with Python's csv module, and csv_cell for database values. It also covers the report and
 * audit file names, save_new_file's refusal to overwrite, strict ISO date parsing, and the daily
 * weight series. select_daily_weights is run against a test database filled with known records,
 * shared by the suite and reset before each test.
 */
#include "admin/reports/csv_export.h"
#include "admin/reports/day_series.h"
#include "admin/reports/saved_file.h"
#include "common/csv.h"
#include "tests/report/csv_reader.h"
#include "tests/report/pdf_text.h"
#include "tests/report/records.h"
#include "tests/support/recorders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnvik::admin {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// ---------------------------------------------------------------------------
// The CSV writer

struct CsvCase {
    const char* name;
    std::vector<std::string> cells;
    std::string line;                    // as written
    std::vector<std::string> read_back;  // as a spreadsheet program's reader sees it
};

// Cells starting with =, +, -, @, a tab or a CR get a leading apostrophe; a sign later in the
// cell, or after a space, is left alone. A comma, quote or line break makes the cell quoted, with
// inner quotes doubled and the apostrophe inside the quotes. A lone empty cell is written as two
// quotes so the line is not blank; empty cells beside others are written as nothing.
const CsvCase CSV_CASES[] = {
    {"plain cells", {"B1", "12.5", "3"}, "B1,12.5,3\r\n", {"B1", "12.5", "3"}},
    {"a comma", {"Porto, PT", "x"}, "\"Porto, PT\",x\r\n", {"Porto, PT", "x"}},
    {"quotes", {"say \"hi\"", "\""}, "\"say \"\"hi\"\"\",\"\"\"\"\r\n", {"say \"hi\"", "\""}},
    {"line breaks",
     {"one\ntwo", "three\r\nfour", "cr\ronly"},
     "\"one\ntwo\",\"three\r\nfour\",\"cr\ronly\"\r\n",
     {"one\ntwo", "three\r\nfour", "cr\ronly"}},
    {"formula prefixes",
     {"=SUM(A1:A9)", "+1", "-5", "@cmd", "\tx", "\rx"},
     "'=SUM(A1:A9),'+1,'-5,'@cmd,'\tx,\"'\rx\"\r\n",
     {"'=SUM(A1:A9)", "'+1", "'-5", "'@cmd", "'\tx", "'\rx"}},
    {"a formula with a comma and quotes",
     {"=HYPERLINK(\"http://x\",\"y\")"},
     "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"\r\n",
     {"'=HYPERLINK(\"http://x\",\"y\")"}},
    {"signs inside a cell", {"a=b", "1-2", "x@y", " =1"}, "a=b,1-2,x@y, =1\r\n", {"a=b", "1-2", "x@y", " =1"}},
    {"accents",
     {"Café açúcar", "Ñandú", "São João"},
     "Café açúcar,Ñandú,São João\r\n",
     {"Café açúcar", "Ñandú", "São João"}},
    {"empty cells", {"", "x", ""}, ",x,\r\n", {"", "x", ""}},
    {"one empty cell", {""}, "\"\"\r\n", {""}},
    {"a single quote of its own", {"'", "it's"}, "',it's\r\n", {"'", "it's"}},
};

TEST(CsvWriter, EachCaseIsWrittenAndReadBackByPythonsCsvModule) {
    const test::TemporaryWorkdir workdir(false);
    Rows rows;
    Rows expected{{"Name", "Value"}};
    for (const auto& c : CSV_CASES) {
        // Each line must match byte for byte, and all the cases also go into one document to be
        // read back.
        EXPECT_EQ(csv::line(c.cells), c.line) << c.name;
        rows.push_back(c.cells);
        expected.push_back(c.read_back);
    }
    const std::string text = csv::document({"Name", "Value"}, rows);
    // Binary mode writes CR LF and the other bytes unchanged.
    std::ofstream(workdir.file("cases.csv"), std::ios::binary) << text;
    const Rows read = test::read_csv_with_python(workdir.file("cases.csv"));
    ASSERT_EQ(read.size(), expected.size());
    // Row 0 is the header, so row i holds case i - 1.
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], expected[i]) << (i == 0 ? "the header" : CSV_CASES[i - 1].name);
}

TEST(CsvWriter, AFileIsTheByteOrderMarkTheHeaderAndCrLfLines) {
    EXPECT_EQ(csv::document({"Batch", "Weight"}, {{"B1", "10"}, {"B2", "7.5"}}),
              "\xEF\xBB\xBF"
              "Batch,Weight\r\nB1,10\r\nB2,7.5\r\n");
    // With no rows, the document is still the mark and the header line.
    EXPECT_EQ(csv::document({"Batch"}, {}),
              "\xEF\xBB\xBF"
              "Batch\r\n");
}

TEST(CsvCell, NullIsEmptyAndDatesAreIso) {
    // A null value becomes an empty cell.
    EXPECT_EQ(csv_cell(db::Value()), "");
    EXPECT_EQ(csv_cell(db::Value(db::Date{2026, 3, 5})), "2026-03-05");
    // A text weight is kept as stored, comma and all.
    EXPECT_EQ(csv_cell(db::Value(std::string("12,5"))), "12,5") << "a weight as stored";
    EXPECT_EQ(csv_cell(db::Value(42LL)), "42");
    EXPECT_EQ(csv_cell(db::Value(std::string("2026-03-05 10:20:30"))), "2026-03-05 10:20:30");
}

// ---------------------------------------------------------------------------
// File names and saving

TEST(CsvFileName, FollowsThePackingListsRules) {
    const LocalDateTime moment{2026, 3, 5, 9, 7, 2};
    const struct {
        std::string batch;
        int copy;
        std::string name;
    } cases[] = {
        {"B1", 0, "report_B1_2026-03-05_09-07-02.csv"},
        {"B1", 2, "report_B1_2026-03-05_09-07-02(2).csv"},
        {"", 0, "report_batch_2026-03-05_09-07-02.csv"},
        {"  Café / 1  ", 0, "report_Caf_1_2026-03-05_09-07-02.csv"},
        {"../../etc/passwd", 0, "report_.._.._etc_passwd_2026-03-05_09-07-02.csv"},
    };
    // Copy 0 has no suffix and copy n adds (n); an empty batch becomes batch. Surrounding spaces
    // go, and the accented letter and " / " leave one underscore. Slashes become underscores, so
    // the dotted path stays a plain file name in the folder.
    for (const auto& c : cases) EXPECT_EQ(report_csv_file_name(c.batch, moment, c.copy), c.name) << c.batch;
    EXPECT_EQ(audit_csv_file_name(moment), "audit_2026-03-05_09-07-02.csv");
    EXPECT_EQ(audit_csv_file_name(moment, 1), "audit_2026-03-05_09-07-02(1).csv");
}

TEST(SaveNewFile, NeverReplacesAFile) {
    const test::TemporaryWorkdir workdir(false);
    const fs::path folder(workdir.path());
    std::ofstream(folder / "audit_x.csv") << "kept";
    // A dangling symbolic link holds the (1) name; it must count as taken and must not be written
    // through.
    fs::create_symlink(folder / "nowhere", folder / "audit_x(1).csv");
    const auto name_of = [](int copy) {
        return copy == 0 ? std::string("audit_x.csv") : "audit_x(" + std::to_string(copy) + ").csv";
    };

    // Copies 0 and 1 are taken, so the name for copy 2 is used.
    EXPECT_EQ(save_new_file(folder, name_of, "new", "CSV"), folder / "audit_x(2).csv");
    EXPECT_EQ(test::read_file_bytes((folder / "audit_x.csv").string()), "kept");
    EXPECT_FALSE(fs::exists(folder / "nowhere")) << "a broken link is not followed";
    EXPECT_EQ(test::read_file_bytes((folder / "audit_x(2).csv").string()), "new");

    try {
        save_new_file(folder / "missing", name_of, "new", "CSV");
        FAIL() << "wrote into a folder that does not exist";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("Cannot create the CSV file"), std::string::npos) << error.what();
    }
}

// ---------------------------------------------------------------------------
// The chart's days

TEST(ParseIsoDate, TakesOnlyCalendarDaysAsYyyyMmDd) {
    const struct {
        const char* text;
        std::optional<db::Date> date;
    } cases[] = {
        {"2026-03-05", db::Date{2026, 3, 5}},
        {"2024-02-29", db::Date{2024, 2, 29}},
        {"2026-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-04-31", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"2026-3-5", std::nullopt},
        {"05/03/2026", std::nullopt},
        {"2026-03-05 ", std::nullopt},
        {"2026-03-0x", std::nullopt},
        {"", std::nullopt},
    };
    // Only a four-digit year from 0001, a two-digit month and a two-digit day forming a real
    // calendar day are accepted, with nothing else in the text; 29 February passes only in a leap
    // year.
    for (const auto& c : cases) EXPECT_EQ(parse_iso_date(c.text), c.date) << c.text;
}

TEST(DailyWeightSeries, EveryDayOfTheRangeWithZeroWhereNothingWasWeighed) {
    const std::vector<DayWeight> sums = {
        {{2026, 2, 28}, 5}, {{2026, 3, 2}, 2.5}, {{2026, 3, 10}, 99}, {{2026, 2, 1}, 99}};
    // Every day of the inclusive range appears in order, with zero where there is no sum; sums
    // outside the range are dropped.
    EXPECT_EQ(
        daily_weight_series({2026, 2, 27}, {2026, 3, 2}, sums),
        (std::vector<DayWeight>{{{2026, 2, 27}, 0}, {{2026, 2, 28}, 5}, {{2026, 3, 1}, 0}, {{2026, 3, 2}, 2.5}}));
    EXPECT_EQ(daily_weight_series({2024, 2, 28}, {2024, 3, 1}, {}),
              (std::vector<DayWeight>{{{2024, 2, 28}, 0}, {{2024, 2, 29}, 0}, {{2024, 3, 1}, 0}}))
        << "a leap day is a day";
    EXPECT_EQ(daily_weight_series({2025, 12, 31}, {2026, 1, 1}, {{{2026, 1, 1}, 1}}),
              (std::vector<DayWeight>{{{2025, 12, 31}, 0}, {{2026, 1, 1}, 1}}));
    // A start after the end gives an empty series.
    EXPECT_TRUE(daily_weight_series({2026, 3, 2}, {2026, 3, 1}, sums).empty());
    // Both ends count: the first to the last day of a non-leap year is 365, and a reversed range
    // counts 0.
    EXPECT_EQ(days_from_to({2026, 1, 1}, {2026, 12, 31}), 365);
    EXPECT_EQ(days_from_to({2026, 3, 2}, {2026, 3, 1}), 0);
}

class DailyWeightsTest : public ::testing::Test {
protected:
    // One database for the whole suite, created before the first test and deleted after the last;
    // SetUp resets it so each test starts from the same state.
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override { database->reset(); }
    static inline test::TestDatabase* database = nullptr;
};

TEST_F(DailyWeightsTest, TheSeriesOfAKnownSetOfRecords) {
    const auto insert = [](const std::string& batch, const std::string& weight, const std::string& date) {
        test::insert_record(*database, batch, weight, 1, date);
    };
    insert("B1", "10", "2026-03-01");
    insert("B1", "2.5", "2026-03-01");
    insert("B1", "0.1", "2026-03-03");
    insert("B1", "0.2", "2026-03-03");
    // A weight that is not a number, on a day inside the range.
    insert("B1", "abc", "2026-03-04");
    insert("B1", "12,5", "2026-03-05");
    insert("B2", "100", "2026-03-02");
    insert("B1", "9", "2026-02-28");
    insert("B1", "9", "2026-03-06");

    const ReportSelection selection{"2026-03-01", "2026-03-05", "B1"};
    const auto sums = select_daily_weights(db::mysqlcon(), selection);
    // B1's first-day weights add to 12.5 and its third-day weights to 0.3. The abc weight counts
    // as 0 and the 12,5 weight as 12. B2's record leaves its day at 0, and records before and
    // after the range are left out.
    EXPECT_EQ(
        daily_weight_series({2026, 3, 1}, {2026, 3, 5}, sums),
        (std::vector<DayWeight>{
            {{2026, 3, 1}, 12.5}, {{2026, 3, 2}, 0}, {{2026, 3, 3}, 0.3}, {{2026, 3, 4}, 0}, {{2026, 3, 5}, 12}}))
        << "weights added as the totals add them; another batch and days outside are left out";
    // A batch text holding quotes and OR matches no batch; it is compared as a literal value, so
    // no rows come back.
    EXPECT_TRUE(select_daily_weights(db::mysqlcon(), {"2026-03-01", "2026-03-05", "B1' OR '1'='1"}).empty());
}

}  // namespace
}  // namespace tarnvik::admin
