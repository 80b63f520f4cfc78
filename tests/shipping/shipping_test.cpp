/*
 * Checks the pallet and shipment functions against a real test database: box codes, the pallet
 * list, batch rules, concurrent scans, closing with an SSCC and label, out-of-date labels and
 * despatch. One TestDatabase serves the whole suite and is reset before each test, and then SetUp
 * seeds four box records plus an audit entry for a deleted box. The fixture's PalletSite swaps
 * label drawing for a lambda that records each PalletLabelData and writes a small file. refusal_of
 * turns a Refused exception into its English text, so each test compares accepted and refused
 * outcomes as strings.
 */
#include "admin/shipping/despatch_note.h"
#include "admin/shipping/pallets.h"
#include "admin/shipping/shipments.h"
#include "common/db/schema.h"
#include "common/gs1.h"
#include "tests/report/pdf_text.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarnvik::admin::shipping {
namespace {

namespace fs = std::filesystem;

const std::string TOKEN_A = "0a1b2c3d-0000-4000-8000-00000000000a";
const std::string TOKEN_B = "0a1b2c3d-0000-4000-8000-00000000000b";
const std::string TOKEN_C = "0a1b2c3d-0000-4000-8000-00000000000c";
const std::string TOKEN_OTHER_BATCH = "0a1b2c3d-0000-4000-8000-0000000000bb";
// Has only a 'delete' audit entry and no requests row, so scanning it finds a withdrawn box.
const std::string TOKEN_DELETED = "0a1b2c3d-0000-4000-8000-0000000000dd";
const std::string GTIN = "07612345000015";

class ShippingTest : public ::testing::Test {
protected:
    // Created once for the suite and deleted in TearDownTestSuite; the tests share it through the
    // static pointer below.
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override {
        database->reset();
        // The test stops here unless ensure_schema returns an empty result on the freshly reset
        // database.
        ASSERT_TRUE(db::ensure_schema(db::mysqlcon()).empty());
        // Named by process id so that parallel runs do not share a label folder; it is cleared
        // before and after each test.
        folder = fs::temp_directory_path() / ("tarnvik_shipping_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        // Net weights give 1250, 2500, 750 and 1000 grams; A, B and C are batch L1 and total 4500
        // grams.
        add_box_record(TOKEN_A, "L1", "1.250", "S1");
        add_box_record(TOKEN_B, "L1", "2.5", "S2");
        add_box_record(TOKEN_C, "L1", "0.75", "S3");
        add_box_record(TOKEN_OTHER_BATCH, "L2", "1", "S4");
        database->execute(
            "INSERT INTO audit_log (program, actor, action, qr_token) VALUES ('station', 'op', 'delete', ?)",
            {TOKEN_DELETED});
        site.gs1.company_prefix = "7612345";
        site.gs1.sscc_extension = 3;
        site.gs1.company_name = "Quinta do Vale";
        site.gs1.company_address = "Rua 1, Porto";
        site.public_url = "https://trace.example.com/";
        site.label_folder = folder / "pallets";
        // Replaces the real label drawing: it records the data, writes the box count into the file
        // and returns its path. Capturing `this` ties the recorded labels to the current test.
        site.make_label = [this](const PalletLabelData& data, const fs::path& where) {
            labels.push_back(data);
            const fs::path path = where / ("pallet_" + data.sscc + ".png");
            std::ofstream(path) << data.count;
            return MadeLabel{path, false};
        };
    }
    void TearDown() override { fs::remove_all(folder); }

    static void add_box_record(const std::string& token, const std::string& batch, const std::string& kg,
                               const std::string& serial) {
        database->execute("INSERT INTO requests (Users, batch, weight, Amount, date, qr_token) "
                          "VALUES ('op', ?, ?, 1, '2026-12-01', ?)",
                          {batch, kg, token});
        database->execute("INSERT INTO weighing_details (qr_token, source, gtin, serial, best_before, product_name) "
                          "VALUES (?, 'scale', ?, ?, '2027-01-10', 'Pears')",
                          {token, GTIN, serial});
    }

    // Only Refused is caught, so any other exception still fails the test; a call that does not
    // throw yields "accepted".
    static std::string refusal_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const Refused& refused) {
            return refused.refusal().text("en").toStdString();
        }
        return "accepted";
    }

    db::Connection& con() { return db::mysqlcon(); }

    static inline test::TestDatabase* database = nullptr;
    fs::path folder;
    PalletSite site;
    std::vector<PalletLabelData> labels;
};

// Three codes are accepted: a link with GTIN, batch and serial, a request link behind a ]Q1
// prefix, and an upper-case bare token with surrounding whitespace. The rest are refused.
TEST_F(ShippingTest, ScanAcceptsEveryFormOfABoxCode) {
    struct Case {
        std::string typed;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"https://trace.example.com/01/" + GTIN + "/10/L1/21/S1", TOKEN_A},
        {"]Q1https://trace.example.com/request/" + TOKEN_B, TOKEN_B},
        {"  0A1B2C3D-0000-4000-8000-00000000000C\n", TOKEN_C},
        {"https://trace.example.com/01/" + GTIN + "/21/NOPE", "No box has the code https://trace.example.com/01/" + GTIN + "/21/NOPE."},
        {"hello'; DROP TABLE requests; --", "No box has the code hello'; DROP TABLE requests; --."},
        {"0a1b2c3d-0000-4000-8000-000000000099", "No box has the code 0a1b2c3d-0000-4000-8000-000000000099."},
        {TOKEN_DELETED, "The box " + TOKEN_DELETED + " was withdrawn."},
        {"00376123450000000018", "No box has the code 00376123450000000018."},
    };
    const long long pallet = new_pallet(con(), "admin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string token;
        const std::string refusal = refusal_of([&] { token = add_box(con(), pallet, c.typed, "admin"); });
        // Accepted cases are checked by the token add_box returned, refused ones by the message.
        EXPECT_EQ(refusal == "accepted" ? token : refusal, c.outcome);
    }
    EXPECT_EQ(database->count("pallet_boxes"), 3);
    // Still four records: the injection text was only echoed in the refusal and no table was
    // changed.
    EXPECT_EQ(database->count("requests"), 4);
    const auto boxes = pallet_box_rows(con(), pallet);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].batch, "L1");
    EXPECT_EQ(boxes[0].net_kg, "1.250");
    EXPECT_EQ(boxes[0].packed, "2026-12-01");
    const auto listed = list_pallets(con());
    ASSERT_EQ(listed.size(), 1u);
    // 1250 + 2500 + 750 grams of the three accepted boxes.
    EXPECT_EQ(listed[0].net_grams, 4500);
    EXPECT_EQ(listed[0].batch, "L1");
    EXPECT_EQ(listed[0].state, PalletState::open);
}

// The list takes every open pallet, newest first, then at most `newest` of the others, newest
// first. With 2 it gives new_open, old_open, closed[2] and closed[1]; with 0 only the two open
// ones.
TEST_F(ShippingTest, TheListShowsEveryOpenPalletAndTheNewestOthers) {
    const long long old_open = new_pallet(con(), "admin");
    add_box(con(), old_open, TOKEN_C, "admin");
    long long closed[3];
    const std::string tokens[3] = {TOKEN_A, TOKEN_B, TOKEN_OTHER_BATCH};
    for (int i = 0; i < 3; ++i) {
        closed[i] = new_pallet(con(), "admin");
        add_box(con(), closed[i], tokens[i], "admin");
        close_pallet(con(), closed[i], site, "admin");
    }
    const long long new_open = new_pallet(con(), "admin");
    const struct {
        long long newest;
        std::vector<long long> ids;
    } cases[] = {
        {500, {new_open, old_open, closed[2], closed[1], closed[0]}},
        {2, {new_open, old_open, closed[2], closed[1]}},
        {0, {new_open, old_open}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newest);
        const auto listed = list_pallets(con(), c.newest);
        std::vector<long long> ids;
        for (const auto& pallet : listed) ids.push_back(pallet.id);
        EXPECT_EQ(ids, c.ids);
        // Boxes and weights belong to their own pallet, whichever read found them.
        for (const auto& pallet : listed) {
            // Expected grams per pallet from its single box; new_open has no box, so it expects 0
            // grams and 0 boxes.
            const long long grams = pallet.id == old_open ? 750 : pallet.id == closed[0] ? 1250
                                  : pallet.id == closed[1] ? 2500 : pallet.id == closed[2] ? 1000 : 0;
            EXPECT_EQ(pallet.net_grams, grams) << pallet.id;
            EXPECT_EQ(pallet.boxes, grams ? 1 : 0) << pallet.id;
        }
    }
    // The count covers all five pallets, whatever limit the list used.
    EXPECT_EQ(count_pallets(con()), 5);
    const auto one = pallet_by_id(con(), closed[1]);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->state, PalletState::closed);
    EXPECT_EQ(one->boxes, 1);
    EXPECT_EQ(one->net_grams, 2500);
    EXPECT_EQ(one->batch, "L1");
    EXPECT_FALSE(pallet_by_id(con(), 999).has_value());
}

// The first box fixes a pallet's batch, a box sits on only one pallet, and an empty pallet cannot
// be closed.
TEST_F(ShippingTest, ABoxGoesOnOnePalletOfOneBatch) {
    const long long first = new_pallet(con(), "admin");
    const long long second = new_pallet(con(), "admin");
    add_box(con(), first, TOKEN_A, "admin");
    EXPECT_EQ(refusal_of([&] { add_box(con(), second, TOKEN_A, "admin"); }),
              "The box " + TOKEN_A + " is already on open pallet " + std::to_string(first) + ".");
    EXPECT_EQ(refusal_of([&] { add_box(con(), first, TOKEN_OTHER_BATCH, "admin"); }),
              "The pallet holds batch L1; this box is of batch L2.");
    EXPECT_EQ(refusal_of([&] { close_pallet(con(), second, site, "admin"); }), "An empty pallet cannot be closed.");
    const auto closed = close_pallet(con(), first, site, "admin");
    // Once the pallet is closed the refusal names its SSCC instead of its id.
    EXPECT_EQ(refusal_of([&] { add_box(con(), second, TOKEN_A, "admin"); }),
              "The box " + TOKEN_A + " is already on pallet " + closed.sscc + ".");
    EXPECT_EQ(database->count("pallet_boxes"), 1);
    // Succeeds because `second` stayed empty, every earlier add to it having been refused.
    EXPECT_EQ(refusal_of([&] { add_box(con(), second, TOKEN_OTHER_BATCH, "admin"); }), "accepted")
        << "an empty pallet takes any batch";
}

// Each round both threads scan the same new box onto different pallets through their own
// connections, and exactly one must win.
TEST_F(ShippingTest, TwoConnectionsScanningOneBoxAtOnceGiveItToOnePallet) {
    const long long pallets[2] = {new_pallet(con(), "a"), new_pallet(con(), "b")};
    for (int round = 0; round < 10; ++round) {
        // Ten zeros plus a two-digit number give a twelve-digit last group, e.g. round 0 gives
        // ...-000000000010.
        const std::string token = "1a1b2c3d-0000-4000-8000-0000000000" + std::to_string(10 + round);
        add_box_record(token, "L1", "1", "T" + std::to_string(round));
        std::atomic<int> ready{0};
        std::string outcome[2];
        auto scan = [&](int which) {
            db::Connection connection(database->settings());
            // A spin barrier: neither thread scans until both have opened their connection, so the
            // two add_box calls overlap.
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            outcome[which] = refusal_of([&] { add_box(connection, pallets[which], token, "x"); });
        };
        std::thread first(scan, 0), second(scan, 1);
        first.join();
        second.join();
        const int accepted = (outcome[0] == "accepted") + (outcome[1] == "accepted");
        EXPECT_EQ(accepted, 1) << outcome[0] << " / " << outcome[1];
        // Whichever thread lost must be told the box is on the winner's pallet.
        const int loser = outcome[0] == "accepted" ? 1 : 0;
        EXPECT_EQ(outcome[loser], "The box " + token + " is already on open pallet " +
                                      std::to_string(pallets[1 - loser]) + ".");
        EXPECT_EQ(database->execute("SELECT COUNT(*) FROM pallet_boxes WHERE qr_token = ?", {token}).rows[0][0].integer(),
                  1);
    }
}

TEST_F(ShippingTest, ClosingGivesAnSsccAndWritesTheLabel) {
    const long long pallet = new_pallet(con(), "admin");
    for (const auto& token : {TOKEN_A, TOKEN_B, TOKEN_C}) add_box(con(), pallet, token, "admin");
    PalletSite no_prefix = site;
    // A missing prefix is refused before any SSCC serial is used, which the zero count of
    // sscc_serials confirms.
    no_prefix.gs1.company_prefix.clear();
    EXPECT_EQ(refusal_of([&] { close_pallet(con(), pallet, no_prefix, "admin"); }),
              "Set the GS1 company prefix in tarnvik.conf ([gs1] company_prefix) to make pallets.");
    EXPECT_EQ(database->count("sscc_serials"), 0);

    const auto closed = close_pallet(con(), pallet, site, "admin");
    EXPECT_TRUE(gs1::sscc_valid(closed.sscc)) << closed.sscc;
    // The extension digit 3 followed by the prefix 7612345 gives "37612345".
    EXPECT_EQ(closed.sscc.substr(0, 8), "37612345");
    EXPECT_EQ(closed.label.path, folder / "pallets" / ("pallet_" + closed.sscc + ".png"));
    EXPECT_TRUE(fs::exists(closed.label.path));
    ASSERT_EQ(labels.size(), 1u);
    const PalletLabelData& data = labels[0];
    EXPECT_EQ(data.company_name, "Quinta do Vale");
    EXPECT_EQ(data.company_address, "Rua 1, Porto");
    EXPECT_EQ(data.sscc, closed.sscc);
    EXPECT_EQ(data.gtin, GTIN);
    EXPECT_EQ(data.product_name, "Pears");
    EXPECT_EQ(data.count, 3);
    EXPECT_EQ(data.net_grams, 4500);
    EXPECT_EQ(data.batch, "L1");
    EXPECT_EQ(data.best_before, (gs1::Day{2027, 1, 10}));
    // The public URL's trailing slash is not doubled before "00/".
    EXPECT_EQ(data.address, "https://trace.example.com/00/" + closed.sscc);

    const auto row = database->execute("SELECT state, closed_by, closed_at IS NOT NULL FROM pallets").rows.at(0);
    EXPECT_EQ(row[0].text(), "closed");
    EXPECT_EQ(row[1].text(), "admin");
    EXPECT_EQ(row[2].integer(), 1);
    const auto audit = database->execute(
        "SELECT action, record_id, qr_token, batch, weight, Amount FROM audit_log WHERE program = 'admin'").rows;
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0][0].text(), "close_pallet");
    EXPECT_EQ(audit[0][1].integer(), pallet);
    // The audit row's qr_token column holds the pallet's SSCC, with the total weight and box count
    // beside it.
    EXPECT_EQ(audit[0][2].text(), closed.sscc);
    EXPECT_EQ(audit[0][4].text(), "4.500");
    EXPECT_EQ(audit[0][5].integer(), 3);
}

TEST_F(ShippingTest, ARemovedOrWithdrawnBoxPutsTheLabelOutOfDateUntilReprinted) {
    const long long pallet = new_pallet(con(), "admin");
    for (const auto& token : {TOKEN_A, TOKEN_B, TOKEN_C}) add_box(con(), pallet, token, "admin");
    const auto closed = close_pallet(con(), pallet, site, "admin");
    EXPECT_EQ(refusal_of([&] { remove_box(con(), TOKEN_OTHER_BATCH, "admin"); }),
              "The box " + TOKEN_OTHER_BATCH + " is on no pallet.");

    // remove_box accepts the same link forms as a scan and resolves them to the token.
    const auto removed = remove_box(con(), "https://trace.example.com/request/" + TOKEN_A, "admin");
    EXPECT_EQ(removed.token, TOKEN_A);
    EXPECT_EQ(removed.pallet_id, pallet);
    EXPECT_EQ(list_pallets(con()).at(0).state, PalletState::label_out_of_date);
    // Reprinting keeps the SSCC and path but draws B and C only: 2500 + 750 = 3250 grams.
    const auto made = reprint_label(con(), pallet, site);
    EXPECT_EQ(made.path, closed.label.path);
    EXPECT_EQ(labels.back().sscc, closed.sscc);
    EXPECT_EQ(labels.back().count, 2);
    EXPECT_EQ(labels.back().net_grams, 3250);
    EXPECT_EQ(list_pallets(con()).at(0).state, PalletState::closed);

    // The station deletes a box's record: the pallet learns it when the lists are read.
    database->execute("DELETE FROM requests WHERE qr_token = ?", {TOKEN_B});
    const auto listed = list_pallets(con());
    // Deleting B's record empties it from the closed pallet, leaving C alone at 750 grams.
    EXPECT_EQ(listed.at(0).state, PalletState::label_out_of_date);
    EXPECT_EQ(listed.at(0).boxes, 1);
    EXPECT_EQ(listed.at(0).net_grams, 750);
    // The withdrawn box left the closed pallet too, and that removal is kept beside the one above.
    const auto removals =
        database->execute("SELECT qr_token, record_id FROM audit_log WHERE action = 'remove_box' ORDER BY id").rows;
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[0][0].text(), TOKEN_A);
    EXPECT_EQ(removals[1][0].text(), TOKEN_B);
    EXPECT_EQ(removals[1][1].integer(), pallet);
}

// After despatch, the shipment's pallets refuse box removal, reprinting and being added to another
// shipment.
TEST_F(ShippingTest, ADespatchedShipmentFreezesItsPalletsAndWritesItsNote) {
    const long long first = new_pallet(con(), "admin");
    add_box(con(), first, TOKEN_A, "admin");
    add_box(con(), first, TOKEN_B, "admin");
    const auto sscc_first = close_pallet(con(), first, site, "admin").sscc;
    const long long second = new_pallet(con(), "admin");
    add_box(con(), second, TOKEN_OTHER_BATCH, "admin");
    const auto sscc_second = close_pallet(con(), second, site, "admin").sscc;

    EXPECT_EQ(open_shipment(con()), std::nullopt);
    const long long shipment = new_shipment(con(), "admin");
    EXPECT_EQ(open_shipment(con()), shipment);
    EXPECT_EQ(refusal_of([&] { add_pallet(con(), shipment, "003761234599999999"); }),
              "No pallet has the SSCC 003761234599999999.");
    // The ]C100 prefix is stripped and the bare SSCC is returned.
    EXPECT_EQ(add_pallet(con(), shipment, "]C100" + sscc_first), sscc_first);
    EXPECT_EQ(add_pallet(con(), shipment, sscc_second), sscc_second);

    ShipmentFields fields{"Mercado Central", "Av. Norte 5", "4000-100 Porto", "5601234000012", "PO-77",
                          "2026-12-20"};
    fields.gln = "5601234000013";
    EXPECT_EQ(refusal_of([&] { despatch(con(), shipment, fields, folder / "shipments", "admin"); }),
              "The GLN 5601234000013 has a wrong check digit.");
    // The same GLN with its computed check digit passes.
    fields.gln = std::string("560123400001") + gs1::check_digit("560123400001");
    const auto despatched = despatch(con(), shipment, fields, folder / "shipments", "admin");
    ASSERT_TRUE(fs::exists(despatched.note));
    EXPECT_EQ(despatched.note.parent_path(), folder / "shipments");

    const std::string frozen = "The pallet " + sscc_first + " was despatched on 2026-12-20.";
    EXPECT_EQ(refusal_of([&] { remove_box(con(), TOKEN_A, "admin"); }), frozen);
    EXPECT_EQ(refusal_of([&] { reprint_label(con(), first, site); }), frozen);
    EXPECT_EQ(open_shipment(con()), std::nullopt) << "a despatched shipment is not carried on with";
    const long long later = new_shipment(con(), "admin");
    EXPECT_EQ(refusal_of([&] { add_pallet(con(), later, sscc_first); }), frozen);
    EXPECT_EQ(refusal_of([&] { despatch(con(), shipment, fields, folder / "shipments", "admin"); }),
              "The shipment " + std::to_string(shipment) + " was already despatched.");
    EXPECT_EQ(list_pallets(con()).at(0).state, PalletState::despatched);
    EXPECT_EQ(database->execute("SELECT COUNT(*) FROM audit_log WHERE action = 'despatch'").rows[0][0].integer(), 1);

    const auto pages = test::read_pdf_words(despatched.note.string());
    ASSERT_EQ(pages.size(), 1u);
    std::vector<std::string> lines;
    // Rebuilds the page as one string per text baseline, so the comparison checks line order and
    // content.
    for (double baseline : pages[0].baselines()) lines.push_back(pages[0].text_at(baseline));
    const std::vector<std::string> expected = {
        "DESPATCH NOTE " + std::to_string(shipment),
        std::string(41, '_'),
        "RECIPIENT:",
        "Mercado Central",
        "Av. Norte 5",
        "4000-100 Porto",
        "GLN: " + fields.gln,
        "Order number: PO-77",
        "Despatch date: 2026-12-20",
        std::string(80, '_'),
        "SSCC: GTIN: Batch: Boxes: Net kg:",
        sscc_first + " " + GTIN + " L1 2 3.750",
        sscc_second + " " + GTIN + " L2 1 1.000",
        "Total: 2 pallets, 3 boxes, 4.750 kg",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace tarnvik::admin::shipping
