// Writes the screenshots of the Pallets and Shipments windows: shipping_screenshots <folder>.
// Needs the test database settings in the environment; run it under xvfb-run or offscreen.
#include "admin/main_screen.h"
#include "admin/shipping/pallet_label_file.h"
#include "admin/shipping/pallets_window.h"
#include "admin/shipping/shipments.h"
#include "admin/shipping/shipments_window.h"
#include "common/config.h"
#include "common/db/schema.h"
#include "common/gs1.h"
#include "common/site_settings.h"
#include "tests/support/recorders.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_database.h"

#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

using namespace tarnvik;

namespace {

// Counts every box weighed so far; it makes each box's token and serial unique across all pallets.
int boxes_made = 0;
// Token of the most recently weighed box, read later to take that box back off its pallet.
std::string last_box;

// A box weighed at the station: its record and its GS1 keys.
std::string weigh_box(test::TestDatabase& database, const std::string& batch, const std::string& gtin,
                      const std::string& kg, const std::string& date, const std::string& product) {
    // The counter is raised first, so the first box gets 4101 and the serial P70001.
    ++boxes_made;
    char token[40];
    // The last group is the counter plus 4100 padded to twelve digits, e.g. box 3 gives
    // ...-000000004103, so each box has a token of the same shape.
    std::snprintf(token, sizeof token, "6f1c2a94-3b7e-4d21-9c85-%012d", 4100 + boxes_made);
    database.execute("INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, 'op1', ?, ?, 1, ?)",
                     {std::string(token), batch, kg, date});
    // Best before is computed in SQL as the packing date plus 21 days, so it follows whatever date
    // the caller passes.
    database.execute(
        "INSERT INTO weighing_details (qr_token, source, gtin, serial, best_before, product_name) "
        "VALUES (?, 'scale', ?, ?, DATE_ADD(?, INTERVAL 21 DAY), ?)",
        {std::string(token), gtin, "P" + std::to_string(70000 + boxes_made), date, product});
    last_box = token;
    return token;
}

// Net weights cycled by box index modulo 12, so a twelve-box pallet uses each once and smaller
// pallets use a prefix.
const char* const WEIGHTS[] = {"12.450", "12.380", "12.515", "12.290", "12.605", "12.330", "12.470", "12.410",
                               "12.555", "12.365", "12.490", "12.420"};

// A pallet of `count` boxes of the batch; closed when `site` is given.
std::optional<admin::shipping::ClosedPallet> make_pallet(test::TestDatabase& database, int count,
                                                         const std::string& batch, const std::string& gtin,
                                                         const std::string& date, const std::string& product,
                                                         const admin::shipping::PalletSite* site) {
    // Each box is weighed and added straight away, so `last_box` ends as this pallet's final box.
    auto& connection = db::mysqlcon();
    const long long pallet = admin::shipping::new_pallet(connection, "expedicao");
    for (int i = 0; i < count; ++i)
        admin::shipping::add_box(connection, pallet, weigh_box(database, batch, gtin, WEIGHTS[i % 12], date, product),
                                 "expedicao");
    // Without a site the pallet is left open, which is how the pallet still being packed is made.
    if (!site) return std::nullopt;
    return admin::shipping::close_pallet(connection, pallet, *site, "expedicao");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: shipping_screenshots <folder>" << std::endl;
        return 2;
    }
    // Resolved before the temporary workdir and home are set up, so a relative argument keeps
    // naming the folder it was given against.
    const std::string folder = std::filesystem::absolute(argv[1]).string();
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    test::TestDatabase database;
    test::TemporaryWorkdir workdir;
    const test::ScopedHome home(std::filesystem::current_path() / "home");
    test::ScopedDialogRecorder boxes;
    // The schema is ensured before any INSERT below, since every helper writes into the shipping
    // tables.
    db::ensure_schema(db::mysqlcon());
    bool ok = true;

    // The settings file is written into the working directory before load_site_settings reads it;
    // the pallet site and its SSCC prefix come from these values.
    std::ofstream("tarnvik.conf") << "[gs1]\ncompany_prefix = 5601234\nsscc_extension = 3\n"
                                     "company_name = Quinta do Vale Lda\ncompany_address = Rua das Flores 27, Porto\n"
                                     "[verification]\npublic_url = https://rastreio.quintadovale.pt\n";
    const admin::shipping::PalletSite site = admin::shipping::site_of(load_site_settings().settings);
    // Appends the GS1 check digit, turning the 13 digits below into 14-digit GTINs and the 12
    // digits of the GLN into 13.
    const auto with_check_digit = [](const std::string& digits) { return digits + gs1::check_digit(digits); };
    const std::string pears = with_check_digit("0560123400001");
    const std::string apples = with_check_digit("0560123400002");

    // Last week's pallets, despatched; two of today's in the shipment being loaded; one whose
    // box was taken off after its label was printed; one being packed.
    std::vector<std::string> despatched;
    // Three closed pallets of ten boxes each, kept by SSCC for the shipment that is despatched
    // below.
    for (int i = 0; i < 3; ++i)
        despatched.push_back(
            make_pallet(database, 10, "LOTE-1211", pears, "2026-12-11", "Pera Rocha 12 kg", &site)->sscc);
    auto& connection = db::mysqlcon();
    // Closed on the day they were packed, not when this program ran.
    connection.execute("UPDATE pallets SET closed_at = TIMESTAMP('2026-12-11 16:40:00') + INTERVAL id * 7 MINUTE");
    connection.commit();
    const long long earlier = admin::shipping::new_shipment(connection, "expedicao");
    for (const auto& sscc : despatched) admin::shipping::add_pallet(connection, earlier, sscc);
    // The fields are recipient, street, city, GLN (left empty here), order number and despatch
    // date; the note goes under the temporary home.
    admin::shipping::despatch(connection, earlier,
                              {"Mercado Abastecedor do Porto", "Estrada Exterior da Circunvalação", "4435-000 Rio Tinto",
                               "", "PO-2203", "2026-12-14"},
                              std::filesystem::current_path() / "home" / "shipments", "expedicao");
    const auto loading_first = make_pallet(database, 12, "LOTE-1217", pears, "2026-12-17", "Pera Rocha 12 kg", &site);
    const auto loading_second = make_pallet(database, 11, "LOTE-1217", pears, "2026-12-17", "Pera Rocha 12 kg", &site);
    make_pallet(database, 9, "LOTE-1218", apples, "2026-12-18", "Maçã Gala 12 kg", &site);
    // The last box weighed is the ninth of the just-closed apple pallet, so that pallet now has a
    // label that no longer matches its boxes.
    admin::shipping::remove_box(connection, last_box, "expedicao");
    make_pallet(database, 7, "LOTE-1218", apples, "2026-12-18", "Maçã Gala 12 kg", nullptr);
    // Today's pallets closed in the afternoon they were packed.
    connection.execute(
        "UPDATE pallets p SET closed_at = TIMESTAMP((SELECT MAX(r.date) FROM pallet_boxes b JOIN requests r ON "
        "r.qr_token = b.qr_token WHERE b.pallet_id = p.id), '15:10:00') + INTERVAL p.id * 9 MINUTE "
        "WHERE p.state = 'closed'");
    connection.commit();
    // This shipment stays open with the two twelve- and eleven-box pallets, so the Shipments
    // window shows one being loaded.
    const long long loading = admin::shipping::new_shipment(connection, "expedicao");
    admin::shipping::add_pallet(connection, loading, loading_first->sscc);
    admin::shipping::add_pallet(connection, loading, loading_second->sscc);

    // The windows are shown in English so the screenshots' text stays the same on every run.
    save_config({{"language", "en"}});
    auto* main_screen = new admin::MainScreen;
    main_screen->show();

    main_screen->open_pallets();
    // open_pallets creates its window as a top-level widget, so it is found by type among them.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* pallets = qobject_cast<admin::PalletsWindow*>(window)) {
            // The open pallet made current, as a click on its row does.
            pallets->pallet_list->topLevelItem(0)->setSelected(true);
            ok &= test::save_screenshot(pallets, folder + "/admin-pallets.png");
            pallets->close();
        }

    main_screen->open_shipments();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* shipments = qobject_cast<admin::ShipmentsWindow*>(window)) {
            // The form is filled by hand to show a draft despatch for the loading shipment;
            // nothing is despatched.
            shipments->recipient_entry->setText(QStringLiteral("Mercado São Jorge Lda"));
            shipments->street_entry->setText(QStringLiteral("Rua de Santa Catarina 312"));
            shipments->city_entry->setText(QStringLiteral("4000-447 Porto"));
            shipments->gln_entry->setText(QString::fromStdString(with_check_digit("560123400001")));
            shipments->order_entry->setText(QStringLiteral("PO-2231"));
            shipments->date_entry->setText(QStringLiteral("2026-12-19"));
            ok &= test::save_screenshot(shipments, folder + "/admin-shipments.png");
        }

    // Any message box shown during the run means something failed, so its text is printed and the
    // run fails.
    if (!boxes->shown.empty()) {
        for (const auto& shown : boxes->shown) std::cerr << "box: " << shown.text.toStdString() << std::endl;
        ok = false;
    }
    // The main screen was made with new and no parent, so it is deleted here after all screenshots
    // are taken.
    delete main_screen;
    // Exits with 0 on success and 1 on any failed screenshot or dialog; a wrong argument count
    // already returned 2.
    return ok ? 0 : 1;
}
