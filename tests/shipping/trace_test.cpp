/*
 * Checks the tracing in admin::shipping against a TraceScene. It covers which typed forms resolve
 * to a batch, a pallet, a box or nothing, with their subject, boxes, pallets and shipments, and
 * the totals and field values of a batch trace. It also checks a batch whose name is a valid SSCC,
 * and the CSV rows and file names made from a trace. One TestDatabase lives for the whole suite
 * and is reset before each test, after which the schema is ensured and the scene rebuilt in a
 * per-process temporary folder.
 */
#include "admin/shipping/trace.h"
#include "common/db/schema.h"
#include "common/gs1.h"
#include "tests/shipping/trace_scene.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace tarnvik::admin::shipping {
namespace {

namespace fs = std::filesystem;

class TraceTest : public ::testing::Test {
protected:
    // The database is created once per suite and deleted after its last test.
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override {
        database->reset();
        ASSERT_TRUE(db::ensure_schema(db::mysqlcon()).empty());
        // The process id in the folder name keeps concurrent test processes apart, and leftovers
        // from an earlier run are removed first.
        folder = fs::temp_directory_path() / ("tarnvik_trace_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        scene.emplace(*database, db::mysqlcon(), folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::vector<std::string> tokens_of(const Trace& found) {
        std::vector<std::string> tokens;
        // A withdrawn box is marked " gone", so one list checks both the order and the
        // withdrawals.
        for (const auto& box : found.boxes) tokens.push_back(box.token + (box.withdrawn_on.empty() ? "" : " gone"));
        return tokens;
    }
    static std::vector<long long> pallets_of(const Trace& found) {
        std::vector<long long> ids;
        for (const auto& pallet : found.pallets) ids.push_back(pallet.id);
        return ids;
    }
    static std::vector<long long> shipments_of(const Trace& found) {
        std::vector<long long> ids;
        for (const auto& shipment : found.shipments) ids.push_back(shipment.id);
        return ids;
    }

    static inline test::TestDatabase* database = nullptr;
    fs::path folder;
    std::optional<test::TraceScene> scene;
};

TEST_F(TraceTest, EachFormOfACodeTracesWhatItNames) {
    const test::TraceScene& s = *scene;
    const std::string address = "https://trace.example.com";
    // The typed forms include a bare batch, the same batch padded with whitespace, and a GS1 web
    // link with a query part. There are also a ]Q1-prefixed request link, a bare token and an
    // upper-case token. For pallets there are AI 00, ]C1 plus AI 00, a web /00/ link and a bare
    // SSCC. An unknown batch, empty text, text with quotes, an unknown serial and an unknown token
    // must all trace to nothing.
    const struct {
        std::string typed;
        TraceKind kind;
        std::string subject;
        std::vector<std::string> boxes;
        std::vector<long long> pallets;
        std::vector<long long> shipments;
    } cases[] = {
        {"L1", TraceKind::batch, "L1", {s.a, s.b, s.c, s.d, s.e + " gone"}, {s.pallet_1, s.pallet_2}, {s.shipment}},
        {"  L1\n", TraceKind::batch, "L1", {s.a, s.b, s.c, s.d, s.e + " gone"}, {s.pallet_1, s.pallet_2}, {s.shipment}},
        {"L2", TraceKind::batch, "L2", {s.f}, {}, {}},
        {address + "/01/" + test::TraceScene::GTIN + "/10/L1/21/S1?3103=001250", TraceKind::box, s.a, {s.a},
         {s.pallet_1}, {s.shipment}},
        {"]Q1" + address + "/request/" + s.c, TraceKind::box, s.c, {s.c}, {s.pallet_2}, {}},
        {s.d, TraceKind::box, s.d, {s.d}, {}, {}},
        {"0A1B2C3D-0000-4000-8000-0000000000E5", TraceKind::box, s.e, {s.e + " gone"}, {s.pallet_1}, {s.shipment}},
        {"00" + s.sscc_1, TraceKind::pallet, s.sscc_1, {s.a, s.b, s.e + " gone"}, {s.pallet_1}, {s.shipment}},
        {"]C100" + s.sscc_1, TraceKind::pallet, s.sscc_1, {s.a, s.b, s.e + " gone"}, {s.pallet_1}, {s.shipment}},
        {address + "/00/" + s.sscc_2, TraceKind::pallet, s.sscc_2, {s.c}, {s.pallet_2}, {}},
        {s.sscc_2, TraceKind::pallet, s.sscc_2, {s.c}, {s.pallet_2}, {}},
        {"L3", TraceKind::nothing, "", {}, {}, {}},
        {"", TraceKind::nothing, "", {}, {}, {}},
        {"L1' OR '1'='1", TraceKind::nothing, "", {}, {}, {}},
        {address + "/01/" + test::TraceScene::GTIN + "/21/NOPE", TraceKind::nothing, "", {}, {}, {}},
        {"0a1b2c3d-0000-4000-8000-000000000099", TraceKind::nothing, "", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case traces on its own, with no state carried between cases.
        const Trace found = trace(db::mysqlcon(), c.typed);
        EXPECT_EQ(found.kind, c.kind);
        EXPECT_EQ(found.subject, c.subject);
        EXPECT_EQ(tokens_of(found), c.boxes);
        EXPECT_EQ(pallets_of(found), c.pallets);
        EXPECT_EQ(shipments_of(found), c.shipments);
    }
}

TEST_F(TraceTest, ABatchCountsItsStandingBoxesAndListsTheWithdrawnOne) {
    const test::TraceScene& s = *scene;
    const Trace found = trace(db::mysqlcon(), "L1");
    // The count and weight leave out withdrawn E: 1.250 + 2.5 + 0.75 + 1 = 5.5 kg, which is 5500
    // g.
    EXPECT_EQ(found.counted_boxes(), 4);
    EXPECT_EQ(found.net_grams(), 5500);
    EXPECT_EQ(found.withdrawn_boxes(), 1);
    ASSERT_EQ(found.boxes.size(), 5u);
    // Withdrawn E keeps its data and its pallet, taken from the audit trail, with withdrawn_on
    // set; D has no pallet.
    EXPECT_EQ(found.boxes[4], (TracedBox{s.e, "L1", test::TraceScene::GTIN, "S5", "Pears", "0.5", "2026-12-01",
                                         "2027-01-10", "2026-12-20", s.pallet_1}));
    EXPECT_EQ(found.boxes[3], (TracedBox{s.d, "L1", test::TraceScene::GTIN, "S4", "Pears", "1", "2026-12-01",
                                         "2027-01-10", "", std::nullopt}));
    // Pallet 1 counts 3 boxes, including withdrawn E.
    EXPECT_EQ(found.pallets, (std::vector<TracedPallet>{{s.pallet_1, s.sscc_1, PalletState::despatched, 3, s.shipment},
                                                        {s.pallet_2, s.sscc_2, PalletState::closed, 1, std::nullopt}}));
    EXPECT_EQ(found.shipments, (std::vector<TracedShipment>{{s.shipment, "2026-12-18", "Mercado Central", "Av. Norte 5",
                                                             "4000-100 Porto", "5601234000016", "PO-77"}}));
}

TEST_F(TraceTest, ABatchNamedLikeAnSsccOfNoPalletIsTracedAsABatch) {
    // This SSCC belongs to no pallet, so the text resolves as the batch of the box added under
    // that name.
    const std::string batch = gs1::make_sscc(3, "7612345", 999999);
    test::TraceScene::add_box(*database, "0a1b2c3d-0000-4000-8000-000000000777", batch, "2", "S7");
    const Trace found = trace(db::mysqlcon(), batch);
    EXPECT_EQ(found.kind, TraceKind::batch);
    EXPECT_EQ(found.subject, batch);
    EXPECT_EQ(found.counted_boxes(), 1);
}

TEST_F(TraceTest, TheCsvHasOneRowPerBoxWithItsPalletAndShipment) {
    const test::TraceScene& s = *scene;
    const auto rows = trace_csv_rows(trace(db::mysqlcon(), "L1"), "Quinta do Vale");
    const std::string gtin = test::TraceScene::GTIN;
    const std::vector<std::string> shipped = {"2026-12-18", "Mercado Central", "Av. Norte 5, 4000-100 Porto",
                                              "5601234000016", "PO-77"};
    auto row = [&](const std::string& kg, const std::string& sscc, bool was_shipped, const std::string& withdrawn) {
        std::vector<std::string> cells = {"L1", gtin, "Pears", kg, "kg", "2026-12-01", "2027-01-10", "Quinta do Vale",
                                          sscc};
        for (const auto& cell : shipped) cells.push_back(was_shipped ? cell : "");
        cells.push_back(withdrawn);
        return cells;
    };
    // The CSV gives weights with three decimals, so 2.5 becomes 2.500. D's row has no SSCC and no
    // shipment cells, and E comes last with its withdrawal day.
    const std::vector<std::vector<std::string>> expected = {
        row("1.250", s.sscc_1, true, ""), row("2.500", s.sscc_1, true, ""), row("0.750", s.sscc_2, false, ""),
        row("1.000", "", false, ""),      row("0.500", s.sscc_1, true, "2026-12-20"),
    };
    EXPECT_EQ(rows, expected);
    // The heading list is as wide as a row.
    EXPECT_EQ(TRACE_CSV_HEADINGS.size(), expected[0].size());
    // Each run of characters other than ASCII letters and digits becomes one underscore: the
    // slash, the space and the two accented letters. The time follows with dashes in place of
    // colons.
    EXPECT_EQ(trace_csv_file_name("L/1 ação", {2026, 12, 18, 9, 30, 5}), "trace_L_1_a_o_2026-12-18_09-30-05.csv");
    // A third argument appends its number in parentheses.
    EXPECT_EQ(trace_csv_file_name("L1", {2026, 12, 18, 9, 30, 5}, 2), "trace_L1_2026-12-18_09-30-05(2).csv");
}

}  // namespace
}  // namespace tarnvik::admin::shipping
