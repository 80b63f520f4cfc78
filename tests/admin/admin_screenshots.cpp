// Writes the administration program's screenshots: admin_screenshots <folder> [dialogs-folder].
// Needs the test database settings in the environment; run it under xvfb-run.
#include "admin/registers/add_batch.h"
#include "admin/registers/batch_mngr_screen.h"
#include "admin/registers/employ_mngr_screen.h"
#include "admin/main_screen.h"
#include "admin/registers/registers.h"
#include "common/config.h"
#include "common/db/schema.h"
#include "tests/support/recorders.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_database.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>

#include <iostream>
#include <string>

using namespace tarnvik;

// Returns 2 on a wrong argument count, 1 when any screenshot fails to save, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: admin_screenshots <folder> [dialogs-folder]" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    QApplication application(argc, argv);
    // Every window is drawn in the Fusion style, set before any window is built.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The test database and the temporary working directory last for the whole run, and the schema
    // is made once, before any window.
    test::TestDatabase database;
    test::TemporaryWorkdir workdir;
    db::ensure_schema(db::mysqlcon());  // as the program does before its main window
    bool ok = true;

    // The main window is drawn once in Portuguese and once in English, each from a config saved
    // before the window is built, and it is deleted before the next language.
    for (const char* language : {"pt", "en"}) {
        save_config({{"language", language}});
        auto* main_screen = new admin::MainScreen;
        main_screen->show();
        ok &= test::save_screenshot(main_screen, folder + "/admin-main-" + language + ".png");
        delete main_screen;
    }

    // Three employees and three batches go in through the register code; only the first batch has
    // a GTIN, a tare and a shelf life, and the last has an empty third field.
    const std::vector<std::vector<std::string>> employees = {
        {"Ana Lima", "op1", "kq7-Lm2"}, {"Bruno Sá", "op2", "t0rre"}, {"Carla Nunes", "op3", "Vento#9"}};
    for (const auto& typed : employees) admin::add_to_register(db::mysqlcon(), admin::EMPLOYEE_REGISTER, typed);
    const std::vector<std::vector<std::string>> batches = {
        {"Café arábica torrado 1 kg", "L-2026-001", "Safra 2026", "5601234567892", "0.012", "365"},
        {"Castanha-do-pará 500 g", "L-2026-002", "Lote orgânico"},
        {"Açaí em pó 250 g", "L-2026-003", ""}};
    for (const auto& typed : batches) admin::add_to_register(db::mysqlcon(), admin::BATCH_REGISTER, typed);

    save_config({{"language", "en"}});
    auto* main_screen = new admin::MainScreen;
    main_screen->show();
    auto* employee_window = new admin::EmployMngrScreen(*main_screen);
    employee_window->button_search();
    ok &= test::save_screenshot(employee_window, folder + "/admin-employees.png");
    // The batch window is built after the main window is switched to Portuguese, while the
    // employee window was built under English.
    main_screen->set_current_language("pt");
    auto* batch_window = new admin::BatchMngrScreen(*main_screen);
    batch_window->button_search_batch();
    ok &= test::save_screenshot(batch_window, folder + "/admin-batches.png");
    {
        auto* add_batch = new admin::AddBatch(*batch_window);
        // The add-batch dialog is filled with setText, with a tare written with a decimal comma,
        // and is shot before it is closed.
        const std::pair<QLineEdit*, const char*> typed[] = {
            {add_batch->entry_batchinfo, "Arroz agulhinha tipo 1, 5 kg"},
            {add_batch->entry_batchnumber, "L-2026-004"},
            {add_batch->entry_moreinfos, "Safra 2026"},
            {add_batch->entry_gtin, "7891000100103"},
            {add_batch->entry_tare, "0,045"},
            {add_batch->entry_shelf_life, "365"}};
        for (const auto& [entry, text] : typed) entry->setText(QString::fromUtf8(text));
        ok &= test::save_screenshot(add_batch, folder + "/admin-add-batch.png");
        add_batch->close();
    }
    // With a dialogs folder, each action that opens a dialog is run, and then every visible window
    // that has a parent is saved under its class name.
    if (argc == 3) {
        const std::string dialogs = argv[2];
        batch_window->button_add_batch();
        employee_window->button_add();
        employee_window->remove();
        main_screen->open_settings();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->parentWidget())
                ok &= test::save_screenshot(window, dialogs + "/" + window->metaObject()->className() + ".png");
    }
    // Only the main window is deleted explicitly before returning.
    delete main_screen;
    return ok ? 0 : 1;
}
