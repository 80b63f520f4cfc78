/*
 * Tests the packing-list report against a real test database: the totals text for a batch and date
 * range, the file name built from a batch and a moment, and the PDF that make_pdf writes, read
 * back with pdftotext. One TestDatabase serves the whole suite and is reset before each test, with
 * the requests table recreated. Loops over cases call SetUp again so each case starts empty.
 * PackingListTest points the home directory at a temporary workdir, records every dialog and fixes
 * the clock at MOMENT, so folders and file names are predictable. Its make and failure helpers run
 * make_pdf and check the box it shows.
 */
#include "admin/reports/packing_list.h"
#include "admin/reports/report_queries.h"
#include "tests/report/pdf_text.h"
#include "tests/report/records.h"
#include "tests/support/recorders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace tarnvik::admin {
namespace {

namespace fs = std::filesystem;
using test::ScopedHome;
using test::PdfPage;

// MOMENT is the fixed clock value, STAMP is that moment as it appears in file names, and SAVED is
// the Saved box's text before the path.
const LocalDateTime MOMENT{2026, 3, 5, 9, 7, 2};
const std::string STAMP = "2026-03-05_09-07-02";
const std::string SAVED = "PDF saved successfully!\n\n";

class DatabaseTest : public ::testing::Test {
protected:
    // The database lives for the whole suite and every test shares it, so SetUp has to wipe it
    // before each test.
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override {
        // reset drops whatever the previous test left, and the requests table is recreated because
        // most tests insert records at once.
        database->reset();
        database->execute(db::schema::CREATE_REQUESTS);
    }
    static long long insert(const std::string& batch, const std::string& weight, long long amount,
                            const std::string& date) {
        // Returns the new row's id, which the PDF prints as the record's Cod value.
        return test::insert_record(*database, batch, weight, amount, date);
    }
    static inline test::TestDatabase* database = nullptr;
};

// ---------------------------------------------------------------------------
// Totals of the report

using ReportTotalsTest = DatabaseTest;

TEST_F(ReportTotalsTest, WeightInShortestFormAmountAsWholeNumber) {
    struct Case {
        std::vector<std::pair<std::string, long long>> records;  // weight, amount, all of batch B on 03-05
        ReportSelection selection;
        std::string expected;
    };
    const ReportSelection day{"2026-03-05", "2026-03-05", "B"};
    // Weights are stored as text: the expectations show "12,5" counting as 12 and "abc" as 0. The
    // two 2147483647 amounts plus -5 give 4294967289, so the sum must not overflow 32 bits. A
    // reversed date range, empty dates or an empty batch give None for both totals.
    const Case cases[] = {
        {{{"10", 1}, {"12.5", 2}, {"7.5", 3}}, day, "Total Weight: 30.0 | Total Amount: 6"},
        {{{"12.5", 1}, {"12.5", 1}}, day, "Total Weight: 25.0 | Total Amount: 2"},
        {{{"0.1", 1}, {"0.2", 1}}, day, "Total Weight: 0.3 | Total Amount: 2"},  // rounded to six decimals
        {{{"12,5", 1}, {"abc", 4}}, day, "Total Weight: 12.0 | Total Amount: 5"},
        {{{"abc", 0}}, day, "Total Weight: 0.0 | Total Amount: 0"},
        {{{"1e16", 1}}, day, "Total Weight: 1e+16 | Total Amount: 1"},
        {{{"1", 2147483647}, {"1", 2147483647}, {"1", -5}},
         day,
         "Total Weight: 3.0 | Total Amount: 4294967289"},
        {{{"10", 1}}, {"2026-03-06", "2026-03-04", "B"}, "Total Weight: None | Total Amount: None"},
        {{{"10", 1}}, {"", "", "B"}, "Total Weight: None | Total Amount: None"},
        {{{"10", 1}}, {"2026-03-05", "2026-03-05", ""}, "Total Weight: None | Total Amount: None"},
    };
    for (const auto& c : cases) {
        // Without this call the records of earlier cases would add into this case's totals.
        SetUp();
        for (const auto& [weight, amount] : c.records) insert("B", weight, amount, "2026-03-05");
        // The streamed expectation names the failing case, since the loop gives no other label.
        EXPECT_EQ(report_totals_text(db::mysqlcon(), c.selection), c.expected) << c.expected;
    }
}

// ---------------------------------------------------------------------------
// File names

TEST(PackingListNameTest, BatchPartAndFileName) {
    // Whitespace is trimmed at both ends. Each run of other characters that are not kept becomes
    // one underscore, as with "//" or the two backslashes in "a//b\\\\c", and with the bytes of
    // "çú" in "Açúcar". An empty batch becomes "batch", but an all-space batch becomes an empty
    // part.
    const struct {
        std::string batch;
        std::string part;
    } cases[] = {
        {"", "batch"},
        {"LOTE 7/A", "LOTE_7_A"},
        {"Açúcar", "A_car"},
        {"   ", ""},
        {"  B-1.x_y\t", "B-1.x_y"},
        {"a//b\\\\c", "a_b_c"},
        {"../x", ".._x"},
        {"Lote 1\nLote 2", "Lote_1_Lote_2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(packing_list_batch_part(c.batch), c.part) << c.batch;
        // The name is "packing_list_", then the part, "_", the stamp and ".pdf".
        EXPECT_EQ(packing_list_file_name(c.batch, MOMENT), "packing_list_" + c.part + "_" + STAMP + ".pdf");
    }
    // A third argument is a copy number, written as "(2)" just before the extension.
    EXPECT_EQ(packing_list_file_name("B1", MOMENT, 2), "packing_list_B1_" + STAMP + "(2).pdf");
    EXPECT_EQ(packing_list_file_name("B1", {2026, 12, 31, 23, 59, 58}),
              "packing_list_B1_2026-12-31_23-59-58.pdf");
}

// ---------------------------------------------------------------------------
// make_pdf

class PackingListTest : public DatabaseTest {
protected:
    // ScopedHome makes this folder the home directory, so the default folder lands inside the
    // temporary workdir.
    fs::path home() const { return fs::path(workdir.path()) / "home"; }
    fs::path default_folder() const { return home() / "Documents/Tarnvik/packing_list"; }

    // Runs make_pdf and returns the path its "Saved" box names.
    std::string make(const PackingListFields& fields) {
        // Counting the boxes first proves that this run showed exactly one new box.
        const std::size_t before = dialogs->shown.size();
        make_pdf(nullptr, fields);
        EXPECT_EQ(dialogs->shown.size(), before + 1);
        const auto& box = dialogs->shown.back();
        EXPECT_EQ(box.icon, ui::BoxIcon::Information);
        EXPECT_EQ(box.title, "Saved");
        EXPECT_TRUE(box.text.startsWith(QString::fromStdString(SAVED))) << box.text.toStdString();
        // The saved path is whatever follows the SAVED prefix. QString::mid takes an int, hence
        // the cast.
        const std::string path = box.text.mid(static_cast<int>(SAVED.size())).toStdString();
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        return path;
    }
    // Runs make_pdf expecting its "PDF error" box; returns the box's text.
    std::string failure(const PackingListFields& fields) {
        make_pdf(nullptr, fields);
        EXPECT_FALSE(dialogs->shown.empty());
        // With no box shown, back() would be undefined, so an empty text is returned once the
        // expectation above has failed.
        if (dialogs->shown.empty()) return {};
        const auto& box = dialogs->shown.back();
        EXPECT_EQ(box.icon, ui::BoxIcon::Error);
        EXPECT_EQ(box.title, "PDF error");
        return box.text.toStdString();
    }
    // Names are sorted so comparisons do not depend on directory order. A missing folder gives an
    // empty list.
    static std::vector<std::string> files_in(const fs::path& folder) {
        std::vector<std::string> names;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // workdir must be declared before scoped_home, because scoped_home's initialiser calls home(),
    // which reads workdir.
    test::TemporaryWorkdir workdir{false};
    ScopedHome scoped_home{home().string()};
    test::ScopedDialogRecorder dialogs;
    // The clock stays at MOMENT, so every file name made here carries STAMP unless a test moves
    // it.
    test::ScopedClock clock{MOMENT};
};

TEST_F(PackingListTest, PageHoldsEveryStringAtItsPointAndSize) {
    const long long first = insert("B1", "12.5", 3, "2026-03-05");
    const long long second = insert("B1", "7", 10, "2026-03-06");
    // A record of another batch, which must not appear on B1's list.
    insert("B2", "99", 1, "2026-03-05");
    const auto pages = test::read_pdf_words(make({"B1", "ACME Foods", "Rua 1", "Lisboa 1000", "1234.50"}));
    ASSERT_EQ(pages.size(), 1u);
    const PdfPage& page = pages[0];
    // 612 by 792 points is US Letter.
    EXPECT_DOUBLE_EQ(page.width, 612);
    EXPECT_DOUBLE_EQ(page.height, 792);

    const struct {
        double baseline;
        double x;
        double size;
        std::string text;
    } lines[] = {
        {765, 30, 24, "PACKING LIST"},
        {755, 30, 24, std::string(41, '_')},
        {730, 30, 24, "RECIPIENT:"},
        {700, 30, 14, "ACME Foods"},
        {670, 30, 14, "Street Name: Rua 1 City: Lisboa 1000"},
        {650, 30, 14, std::string(75, '_')},  // the last two run past the right edge at x = 612
        {620, 30, 14, "Cod: Batch: Weight: Amount: Date:"},
        {582, 30, 14, std::to_string(first) + ", B1, 12.5, 3, 2026-03-05"},
        {562, 30, 14, std::to_string(second) + ", B1, 7, 10, 2026-03-06"},
        {50, 325, 14, "Total Value: 1234.50"},
    };
    std::vector<double> expected_baselines;
    for (const auto& line : lines) {
        expected_baselines.push_back(line.baseline);
        const auto words = page.line_at(line.baseline);
        ASSERT_FALSE(words.empty()) << line.text;
        EXPECT_NEAR(words.front().x, line.x, 0.01) << line.text;
        for (const auto& word : words) EXPECT_NEAR(word.size, line.size, 0.05) << word.text;
        // pdftotext splits a line into words; the record lines are checked for their spaces below.
        std::string joined;
        for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word.text;
        EXPECT_EQ(joined, line.text);
    }
    // baselines() lists every distinct baseline, so matching the table proves nothing else is
    // printed on the page.
    EXPECT_EQ(page.baselines(), expected_baselines) << "nothing else on the page";

    // The two spaces before "City:" and the captions' own points.
    const auto street = page.line_at(670);
    // The words are "Street", "Name:", "Rua", "1", "City:", "Lisboa" and "1000". "City:" must
    // start where "1" plus two spaces ends: (556 + 278 + 278) × 14 / 1000 = 15.568 points after
    // the x of "1".
    ASSERT_EQ(street.size(), 7u);
    EXPECT_NEAR(street[4].x, street[3].x + test::helvetica_bold_width("1  ", 14), 0.01)
        << "two spaces before \"City:\"";
    const auto captions = page.line_at(620);
    ASSERT_EQ(captions.size(), 5u);
    // Each caption's expected x on the 620 line, in points from the left edge.
    const double caption_x[] = {30, 125, 235, 325, 480};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(captions[i].x, caption_x[i], 0.01) << captions[i].text;

    // Record values are joined by a comma and 23 spaces, one single string from x = 30.
    for (const double baseline : {582.0, 562.0}) {
        const auto words = page.line_at(baseline);
        ASSERT_EQ(words.size(), 5u);
        for (std::size_t i = 1; i < words.size(); ++i)
            EXPECT_NEAR(
                words[i].x,
                words[i - 1].x + test::helvetica_bold_width(words[i - 1].text + std::string(23, ' '), 14),
                0.01)
                << words[i].text;
    }
}

// The product's line sits between the address and the rule, only when there is something to say.
TEST_F(PackingListTest, ShowsTheBatchsGtinAndBestBeforeUnderItsHeading) {
    // The batch and weighing details tables are not made by SetUp, only here.
    database->execute(db::schema::CREATE_BATCH);
    database->execute(db::schema::CREATE_WEIGHING_DETAILS);
    const auto batch = [](const std::string& number, const char* gtin) {
        database->execute("INSERT INTO batch (NUMBER, GTIN) VALUES (?, ?)",
                          {number, gtin ? db::Param(std::string(gtin)) : db::Param(db::Null{})});
    };
    // Each record is linked to its details through the qr_token of the inserted request. A null
    // best_before is stored as NULL.
    const auto record = [&](const std::string& number, const char* best_before) {
        const long long id = insert(number, "1", 1, "2026-03-05");
        const auto token = database->execute("SELECT qr_token FROM requests WHERE id = ?", {id}).rows.at(0)[0].text();
        database->execute("INSERT INTO weighing_details (qr_token, source, best_before) VALUES (?, 'scale', ?)",
                          {token, best_before ? db::Param(std::string(best_before)) : db::Param(db::Null{})});
    };
    batch("G1", "09501101530003");
    record("G1", "2026-04-01");
    record("G1", "2026-04-01");
    batch("G2", "00000096385074");
    record("G2", "2026-04-09");
    record("G2", "2026-04-01");
    record("G2", nullptr);
    // G3 is registered twice, first with no GTIN; the expected line shows the row with a GTIN
    // wins.
    batch("G3", nullptr);  // the number twice: the row with a GTIN counts
    batch("G3", "09501101530003");
    insert("G3", "1", 1, "2026-03-05");  // kept without details
    batch("P1", nullptr);
    record("P1", nullptr);
    const struct {
        const char* batch;
        std::string line;  // empty: no such line
    } cases[] = {
        {"G1", "GTIN: 09501101530003 Best before: 2026-04-01"},
        {"G2", "GTIN: 00000096385074 Best before: 2026-04-01 to 2026-04-09"},
        {"G3", "GTIN: 09501101530003"},
        {"P1", ""},
        {"unregistered", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.batch);
        const auto pages = test::read_pdf_words(make({c.batch, "R", "S", "C", "T"}));
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].text_at(654), c.line);
        for (const auto& word : pages[0].line_at(654)) EXPECT_NEAR(word.size, 12, 0.05) << word.text;
        const auto baselines = pages[0].baselines();
        ASSERT_GE(baselines.size(), 7u);
        const std::vector<double> heading(baselines.begin(), baselines.begin() + 7);
        // With the product line, 654 falls between the address at 670 and the rule at 650, pushing
        // the captions at 620 to eighth place. Without it, the first seven baselines match the
        // plain layout.
        if (c.line.empty())
            EXPECT_EQ(heading, (std::vector<double>{765, 755, 730, 700, 670, 650, 620})) << "the page as before";
        else
            EXPECT_EQ(heading, (std::vector<double>{765, 755, 730, 700, 670, 654, 650}));
    }

    // Records kept where neither table exists still make a packing list, without the line.
    database->execute("DROP TABLE weighing_details");
    database->execute("DROP TABLE batch");
    EXPECT_EQ(test::read_pdf_words(make({"G1", "R", "S", "C", "T"})).at(0).text_at(654), "");
}

TEST_F(PackingListTest, UsesTheStandardHelveticaBoldWithoutEmbeddingIt) {
    insert("B1", "1", 1, "2026-03-05");
    const std::string pdf = test::read_file_bytes(make({"B1", "R", "S", "C", "T"}));
    // rfind from position 0 tests whether the file starts with the PDF header.
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_NE(pdf.find("/BaseFont /Helvetica-Bold"), std::string::npos);
    std::size_t fonts = 0;
    // Counts every "/BaseFont" entry, so a second font of any name would fail the test.
    for (std::size_t at = pdf.find("/BaseFont"); at != std::string::npos; at = pdf.find("/BaseFont", at + 1))
        ++fonts;
    EXPECT_EQ(fonts, 1u) << "one font only";
    // No embedded font program and no document information entries.
    for (const char* absent : {"/FontFile", "/FontFile2", "/FontFile3", "/Title", "/Author", "/Subject"})
        EXPECT_EQ(pdf.find(absent), std::string::npos) << absent;
    EXPECT_NE(pdf.find("/MediaBox [ 0 0 612 792 ]"), std::string::npos);
}

TEST_F(PackingListTest, TextsPrintAsTyped) {
    // The batch holds quotes and a SQL comment marker, yet its record is found and printed as
    // typed.
    insert("B'1\"; --", "abc", 1, "2026-03-05");
    const auto pages = test::read_pdf_words(make({"B'1\"; --", "São Paulo Ltda", "Avenida Ł", "", ""}));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].text_at(700), "São Paulo Ltda") << "Latin letters keep their accents";
    // "Ł" is outside what the font can show and comes back as "?", while "ã" keeps its accent.
    EXPECT_EQ(pages[0].text_at(670), "Street Name: Avenida ? City:") << "a letter the font cannot show";
    EXPECT_EQ(pages[0].text_at(50), "Total Value:") << "an empty total prints the caption alone";
    EXPECT_NE(pages[0].text_at(582).find("B'1\";"), std::string::npos) << "quotes are matched as text";
    EXPECT_NE(pages[0].text_at(582).find("abc,"), std::string::npos);
}

TEST_F(PackingListTest, RecordsGoOnFurtherPagesAndTheTotalOnTheLast) {
    const struct {
        int records;
        std::vector<int> per_page;
    } cases[] = {{0, {0}}, {1, {1}}, {26, {26}}, {27, {26, 1}}, {52, {26, 26}}, {60, {26, 26, 8}}};
    for (const auto& c : cases) {
        SetUp();
        std::set<std::string> expected;
        for (int i = 0; i < c.records; ++i)
            expected.insert(std::to_string(insert("B1", std::to_string(i), i, "2026-03-05")) + ",");
        const auto pages = test::read_pdf_words(make({"B1", "R", "S", "C", "99"}));
        ASSERT_EQ(pages.size(), c.per_page.size()) << c.records << " records";

        std::multiset<std::string> printed;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const PdfPage& page = pages[p];
            const bool last = p + 1 == pages.size();
            EXPECT_EQ(page.text_at(620), "Cod: Batch: Weight: Amount: Date:") << "page " << p;
            // The caption line repeats on every page, the recipient only on the first and the
            // total only on the last.
            EXPECT_EQ(page.text_at(730), p == 0 ? "RECIPIENT:" : "") << "page " << p;
            EXPECT_EQ(page.text_at(50), last ? "Total Value: 99" : "") << "page " << p;
            int lines = 0;
            for (const double baseline : page.baselines()) {
                // Lines at 620 and above belong to the header and 50 is the total; everything else
                // is a record line.
                if (baseline >= 620 || baseline == 50) continue;
                // Record lines step down 20 points from 582, so the 26th sits at 582 − 25 × 20 =
                // 82, still above 70.
                EXPECT_NEAR(baseline, 582 - 20 * lines, 0.01) << "page " << p;
                EXPECT_GT(baseline, 70) << "a record line never reaches the total's line";
                printed.insert(page.line_at(baseline).front().text);
                ++lines;
            }
            EXPECT_EQ(lines, c.per_page[p]) << c.records << " records, page " << p;
        }
        EXPECT_EQ(std::set<std::string>(printed.begin(), printed.end()), expected);
        // The set equality proves every id was printed, and the multiset's size proves none was
        // printed twice.
        EXPECT_EQ(printed.size(), expected.size()) << "every record exactly once";
    }
}

TEST_F(PackingListTest, NamesFilesByBatchAndMomentWithoutReplacingAny) {
    insert("LOTE 7/A", "1", 1, "2026-03-05");
    const fs::path folder = default_folder();
    const std::string first = make({"LOTE 7/A", "first", "", "", ""});
    const std::string second = make({"LOTE 7/A", "second", "", "", ""});
    const std::string third = make({"LOTE 7/A", "third", "", "", ""});
    const std::string name = "packing_list_LOTE_7_A_" + STAMP;
    EXPECT_EQ(first, (folder / (name + ".pdf")).string());
    // Runs within the same second get "(1)", then "(2)", so earlier files are never replaced.
    EXPECT_EQ(second, (folder / (name + "(1).pdf")).string());
    EXPECT_EQ(third, (folder / (name + "(2).pdf")).string());
    EXPECT_EQ(test::read_pdf_words(first)[0].text_at(700), "first") << "the first file is kept";
    EXPECT_EQ(test::read_pdf_words(third)[0].text_at(700), "third");

    // One second later the stamp differs, so the plain name is free again.
    clock.set({2026, 3, 5, 9, 7, 3});
    EXPECT_EQ(fs::path(make({"LOTE 7/A", "", "", "", ""})).filename(),
              "packing_list_LOTE_7_A_2026-03-05_09-07-03.pdf")
        << "a new second, a plain name";
    // The cases below expect STAMP again.
    clock.set(MOMENT);

    const struct {
        std::string batch;
        std::string file;
    } cases[] = {{"", "packing_list_batch_" + STAMP + ".pdf"},
                 {"Açúcar", "packing_list_A_car_" + STAMP + ".pdf"},
                 {"  ", "packing_list__" + STAMP + ".pdf"}};
    for (const auto& c : cases) EXPECT_EQ(fs::path(make({c.batch, "R", "", "", ""})).filename(), c.file);

    const auto empty_batch = test::read_pdf_words((folder / cases[0].file).string());
    ASSERT_EQ(empty_batch.size(), 1u);
    // The empty batch matches no records, so only the header lines and the total line are present.
    EXPECT_EQ(empty_batch[0].baselines(), (std::vector<double>{765, 755, 730, 700, 670, 650, 620, 50}))
        << "an empty batch gives the header and no record line";
}

TEST_F(PackingListTest, FolderChooserStartsInTheDefaultFolderMadeAtEveryRun) {
    insert("B1", "1", 1, "2026-03-05");
    // Cancelled: the default folder, created with the folders above it.
    const std::string cancelled = make({"B1", "", "", "", ""});
    EXPECT_EQ(fs::path(cancelled).parent_path(), default_folder());
    ASSERT_EQ(dialogs->folder_titles.size(), 1u);
    EXPECT_EQ(dialogs->folder_titles[0], "Choose folder to save the PDF");
    EXPECT_EQ(dialogs->folder_starts[0].toStdString(), default_folder().string());

    // Another folder picked: the default folder is still made, the file goes to the pick.
    fs::remove_all(home() / "Documents");
    // The non-ASCII folder name checks that the path passes through QString and back unchanged.
    const fs::path picked = fs::path(workdir.path()) / "chosen ç";
    fs::create_directories(picked);
    dialogs->answer_folder(QString::fromStdString(picked.string()));
    const std::string chosen = make({"B1", "", "", "", ""});
    EXPECT_EQ(chosen, (picked / ("packing_list_B1_" + STAMP + ".pdf")).string());
    EXPECT_EQ(dialogs->shown.back().text.toStdString(), SAVED + chosen)
        << "the Saved box names the full path";
    EXPECT_TRUE(fs::is_directory(default_folder()));
    EXPECT_TRUE(files_in(default_folder()).empty());
}

TEST_F(PackingListTest, FailuresShowThePdfErrorBoxAndWriteNothing) {
    // The records' table is missing.
    database->reset();
    std::string text = failure({"B1", "", "", "", ""});
    const std::string missing = "1146 (42S02): Table '" + database->schema() + ".requests' doesn't exist";
    // The error text is the database's message, then the step that failed, then the error's code
    // and SQLSTATE.
    EXPECT_EQ(
        text,
        missing + "\n\nIn make_pdf, while reading the batch's records:\ndatabase error 1146, SQLSTATE 42S02");
    // The failure comes before any folder is made or the chooser is opened.
    EXPECT_FALSE(fs::exists(home() / "Documents")) << "nothing done after the failure";
    EXPECT_TRUE(dialogs->folder_titles.empty());
    // Recreates the requests table for the remaining failures.
    database->execute(db::schema::CREATE_REQUESTS);

    // The default folder cannot be made: a file stands where "Documents" should be.
    { std::ofstream(home() / "Documents") << "x"; }
    text = failure({"B1", "", "", "", ""});
    EXPECT_NE(text.find("\n\nIn make_pdf, while creating the default folder:\nfile system error"),
              std::string::npos)
        << text;
    // The message names the folder that could not be made.
    EXPECT_NE(text.find("\npath: " + default_folder().string()), std::string::npos) << text;
    EXPECT_TRUE(dialogs->folder_titles.empty());
    fs::remove(home() / "Documents");

    // The picked "folder" is a file.
    const fs::path not_a_folder = fs::path(workdir.path()) / "plain-file";
    { std::ofstream(not_a_folder) << "x"; }
    dialogs->answer_folder(QString::fromStdString(not_a_folder.string()));
    text = failure({"B1", "", "", "", ""});
    EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nIn make_pdf, while writing the file:\nfile system error"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\npath: " + (not_a_folder / ("packing_list_B1_" + STAMP + ".pdf")).string()),
              std::string::npos)
        << text;
    // Nothing is left in the default folder, and the plain file keeps its single byte.
    EXPECT_TRUE(files_in(default_folder()).empty());
    EXPECT_EQ(test::read_file_bytes(not_a_folder.string()), "x");
}

}  // namespace
}  // namespace tarnvik::admin
