/*
 * Builds one fixed traceability scene in the test database for the trace tests. Six boxes are
 * inserted straight into requests and weighing_details. They are then packed, closed and shipped
 * through the same shipping library calls the windows make, with the ids and SSCCs those calls
 * return kept in the fields. Pallet labels go through a site whose label maker writes a small file
 * rather than an image. Box E is withdrawn last, after its pallet has been despatched.
 */
#pragma once

#include "admin/shipping/pallets.h"
#include "admin/shipping/shipments.h"
#include "tests/support/test_database.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace tarnvik::test {

// A batch L1 of five boxes packed, palletised and shipped the way the windows do it:
// A, B and E on pallet 1, despatched in shipment 1 and E withdrawn afterwards; C on
// pallet 2, closed and not shipped; D on no pallet. F is of batch L2.
struct TraceScene {
    static constexpr const char* GTIN = "07612345000015";
    // The six tokens differ only in their last two characters.
    std::string a = "0a1b2c3d-0000-4000-8000-0000000000a1";
    std::string b = "0a1b2c3d-0000-4000-8000-0000000000b2";
    std::string c = "0a1b2c3d-0000-4000-8000-0000000000c3";
    std::string d = "0a1b2c3d-0000-4000-8000-0000000000d4";
    std::string e = "0a1b2c3d-0000-4000-8000-0000000000e5";
    std::string f = "0a1b2c3d-0000-4000-8000-0000000000f6";
    // The ids and SSCCs stay zero and empty until the constructor fills them from the library's
    // results.
    long long pallet_1 = 0;
    long long pallet_2 = 0;
    long long shipment = 0;
    std::string sscc_1;
    std::string sscc_2;

    TraceScene(TestDatabase& database, db::Connection& connection, const std::filesystem::path& folder) {
        namespace shipping = admin::shipping;
        add_box(database, a, "L1", "1.250", "S1");
        add_box(database, b, "L1", "2.5", "S2");
        add_box(database, c, "L1", "0.75", "S3");
        add_box(database, d, "L1", "1", "S4");
        add_box(database, e, "L1", "0.5", "S5");
        add_box(database, f, "L2", "3", "S6");
        shipping::PalletSite site;
        site.gs1.company_prefix = "7612345";
        site.gs1.sscc_extension = 3;
        site.gs1.company_name = "Quinta do Vale";
        site.label_folder = folder / "pallets";
        // Writes the box count into a file with the label's name and returns that path with false
        // as the second field.
        site.make_label = [](const shipping::PalletLabelData& data, const std::filesystem::path& where) {
            const auto path = where / ("pallet_" + data.sscc + ".png");
            std::ofstream(path) << data.count;
            return shipping::MadeLabel{path, false};
        };
        pallet_1 = shipping::new_pallet(connection, "office");
        for (const auto& token : {a, b, e}) shipping::add_box(connection, pallet_1, token, "office");
        // The boxes must be added before the close, which yields the SSCC kept for the tests.
        sscc_1 = shipping::close_pallet(connection, pallet_1, site, "office").sscc;
        pallet_2 = shipping::new_pallet(connection, "office");
        shipping::add_box(connection, pallet_2, c, "office");
        sscc_2 = shipping::close_pallet(connection, pallet_2, site, "office").sscc;
        shipment = shipping::new_shipment(connection, "office");
        shipping::add_pallet(connection, shipment, sscc_1);
        // The recipient, street, city, GLN, order number and despatch date here are the shipment
        // values trace_test expects back.
        shipping::despatch(connection, shipment,
                           {"Mercado Central", "Av. Norte 5", "4000-100 Porto", "5601234000016", "PO-77", "2026-12-18"},
                           folder / "shipments", "office");
        // The station withdraws E after it left: its facts stay in the audit trail.
        database.execute("INSERT INTO audit_log (time, program, actor, action, record_id, qr_token, Users, batch, "
                         "weight, Amount, date) SELECT '2026-12-20 10:00:00', 'station', 'op', 'delete', id, "
                         "qr_token, Users, batch, weight, Amount, date FROM requests WHERE qr_token = ?",
                         {e});
        database.execute("DELETE FROM requests WHERE qr_token = ?", {e});
    }

    // Also used directly by tests; every box gets quantity 1, the same date and the same
    // best-before.
    static void add_box(TestDatabase& database, const std::string& token, const std::string& batch,
                        const std::string& kg, const std::string& serial) {
        database.execute("INSERT INTO requests (Users, batch, weight, Amount, date, qr_token) "
                         "VALUES ('op', ?, ?, 1, '2026-12-01', ?)",
                         {batch, kg, token});
        database.execute("INSERT INTO weighing_details (qr_token, source, gtin, serial, best_before, product_name) "
                         "VALUES (?, 'scale', ?, ?, '2027-01-10', 'Pears')",
                         {token, std::string(GTIN), serial});
    }
};

}  // namespace tarnvik::test
