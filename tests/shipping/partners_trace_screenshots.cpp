// Writes the screenshots of the Trading partners and Trace windows:
// partners_trace_screenshots <folder> [key-box-folder]. Needs the test database settings in the
// environment; run it under xvfb-run.
#include "admin/main_screen.h"
#include "admin/shipping/partners.h"
#include "admin/shipping/partners_window.h"
#include "admin/shipping/trace_window.h"
#include "common/config.h"
#include "common/db/schema.h"
#include "tests/shipping/trace_scene.h"
#include "tests/support/recorders.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_database.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

using namespace tarnvik;

// Takes an output folder and an optional second folder for the key box. Any other argument count
// prints usage and exits with 2.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: partners_trace_screenshots <folder> [key-box-folder]" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    test::TestDatabase database;
    test::TemporaryWorkdir workdir;
    test::ScopedDialogRecorder boxes;
    // The result of ensure_schema is not checked here.
    db::ensure_schema(db::mysqlcon());  // as the program does before its main window
    save_config({{"language", "en"}});
    // Gives the windows a company name read from tarnvik.conf in the current directory.
    std::ofstream("tarnvik.conf") << "[gs1]\ncompany_name = Quinta do Vale\n";
    // ok collects every save_screenshot result, and a single failure turns the exit code into 1.
    bool ok = true;

    namespace shipping = admin::shipping;
    // Three keys are made and the first is revoked, so the partners list shows both live and
    // revoked rows.
    const auto revoked = shipping::create_key(db::mysqlcon(), {"Distribuidora Sul", "", db::PartnerScope::all_events},
                                              "office");
    shipping::create_key(db::mysqlcon(), {"Mercado Central", "5601234000016", db::PartnerScope::shipped_to_gln},
                         "office");
    shipping::create_key(db::mysqlcon(), {"Food Safety Inspectorate", "", db::PartnerScope::all_events}, "office");
    shipping::revoke_key(db::mysqlcon(), revoked.partner.id, "office");
    const test::TraceScene scene(database, db::mysqlcon(), std::filesystem::path(workdir.path()) / "scene");

    auto* main_screen = new admin::MainScreen;
    main_screen->show();
    auto* partners = new admin::PartnersWindow(*main_screen);
    // The form is filled but not submitted, so the screenshot shows typed values and the second
    // scope entry.
    partners->name_entry->setText(QStringLiteral("Supermercados Norte"));
    partners->gln_entry->setText(QStringLiteral("5609876000012"));
    partners->scope_choice->setCurrentIndex(1);
    ok &= test::save_screenshot(partners, folder + "/admin-partners.png");
    // The key box is made and saved only when the second folder is given, because the box shows a
    // real key.
    if (argc == 3) {
        // The box that shows a new key once: kept out of docs/, since it shows a key.
        partners->create_key();
        // If no KeyShownBox appears, no key box image is written and ok is left as it was.
        if (auto* box = partners->findChild<admin::KeyShownBox*>())
            ok &= test::save_screenshot(box, std::string(argv[2]) + "/admin-partner-key.png");
    }

    auto* trace = new admin::TraceWindow(*main_screen);
    trace->code_entry->setText(QStringLiteral("L1"));
    // Traces batch L1 from the scene so the trace screenshot shows filled lists.
    trace->run_trace();
    ok &= test::save_screenshot(trace, folder + "/admin-trace.png");
    delete main_screen;
    return ok ? 0 : 1;
}
