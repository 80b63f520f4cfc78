// Writes the station's screenshots: station_screenshots <folder> [more-windows-folder].
// Needs the test database settings in the environment; run it under xvfb-run.
#include "common/clock.h"
#include "common/config.h"
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "common/password.h"
#include "common/uuid.h"
#include "station/delete.h"
#include "station/find_data.h"
#include "station/login_screen.h"
#include "station/main_screen.h"
#include "station/reprint.h"
#include "station/station_settings.h"
#include "tests/support/recorders.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_database.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <iostream>
#include <string>

using namespace tarnvik;

int main(int argc, char** argv) {
    // Exits with 2 on wrong usage, with 1 when login fails or any screenshot is not saved, and
    // with 0 otherwise.
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: station_screenshots <folder> [more-windows-folder]" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    QApplication application(argc, argv);
    // Fusion style gives the widgets the same look on any platform the pictures are taken on.
    QApplication::setStyle(QStringLiteral("Fusion"));
    test::TestDatabase database;
    test::TemporaryWorkdir workdir;
    // Boxes and desktop requests are recorded instead of shown or opened, and the clock is pinned
    // so the dates in the pictures stay the same between runs.
    test::ScopedDialogRecorder boxes;
    test::ScopedDesktopRecorder desktop;
    const test::ScopedClock clock({2026, 3, 5, 9, 41, 12});

    // Seeds one user with a hashed password, one batch and four records of the pinned day, each
    // with a fresh UUID token.
    database.execute(db::schema::CREATE_USERS);
    database.execute("INSERT INTO users (TOKEN, PASSWORD, NAME) VALUES (?, ?, ?)",
                     {std::string("op-ana"), hash_password("kq7-Lm2"), std::string("Ana Lima")});
    database.execute(db::schema::CREATE_BATCH);
    database.execute("INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION) VALUES (?, ?, ?)",
                     {std::string("L-2026-001"), std::string("Safra 2026"), std::string("Café arábica torrado 1 kg")});
    database.execute(db::schema::CREATE_REQUESTS);
    const std::vector<std::vector<std::string>> records = {
        {"op-ana", "L-2026-001", "1.02", "12"}, {"op-bruno", "L-2026-001", "0.98", "12"},
        {"op-ana", "L-2026-002", "0.51", "24"}, {"op-carla", "L-2026-003", "0.25", "48"}};
    for (const auto& record : records)
        database.execute(
            "INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, ?, ?, ?, ?, ?)",
            {make_uuid4(), record[0], record[1], record[2], record[3], std::string("2026-03-05")});

    // The station reaches the server through a relay that can take it away.
    const auto direct = database.settings();
    // Port 0 falls back to 3306; the station connects through this relay so the server can later
    // be cut off.
    test::TcpRelay relay("127.0.0.1", direct.port ? direct.port : 3306);
    relay.start();
    auto through_relay = direct;
    through_relay.host = relay.where();
    through_relay.port = 0;
    // Opened with the relay settings before any window exists, so the windows below reach the
    // server through the relay.
    db::open_mysqlcon(through_relay);

    bool ok = true;
    auto* login = new station::LoginScreen;
    login->show();
    QTest::keyClicks(login->entry_username, "op-ana");
    QTest::keyClicks(login->entry_password, "kq7-Lm2");
    ok &= test::save_screenshot(login, folder + "/station-login.png");
    // login() returns the main window on success and null otherwise.
    station::MainScreen* main_screen = login->login();
    if (!main_screen) return 1;
    QTest::keyClicks(main_screen->batch_entry, "L-2026-001");
    QTest::keyClicks(main_screen->amount_entry, "12");
    QTest::keyClicks(main_screen->weight_entry, "1.01");
    // One weighing is sent so the main screenshot shows a stored record.
    main_screen->command_send();
    ok &= test::save_screenshot(main_screen, folder + "/station-main.png");

    // The server away with offline Sends on: two packs wait at the station.
    {
        // Drop mode cuts traffic to the server, and with offline set the two Sends wait at the
        // station; both are undone before the settings window opens.
        relay.set_mode(test::TcpRelay::Mode::Drop);
        main_screen->offline = true;
        for (const char* weight : {"0.99", "1.03"}) {
            main_screen->weight_entry->setText(QString::fromUtf8(weight));
            main_screen->command_send();
        }
        ok &= test::save_screenshot(main_screen, folder + "/station-offline.png");
        main_screen->offline = false;
        relay.set_mode(test::TcpRelay::Mode::Pass);
    }
    auto* settings = main_screen->command_settings();
    ok &= test::save_screenshot(settings, folder + "/station-settings.png");
    settings->close();

    // The find, delete and reprint windows are captured only when a second folder is given.
    if (argc == 3) {
        const std::string more = argv[2];
        auto* find = main_screen->CommandFind();
        QTest::keyClicks(find->filter_entry, "2026-03-05");
        // Both steps run before the picture so it shows the window after filtering.
        find->filter_data();
        find->_calculation();
        ok &= test::save_screenshot(find, more + "/FindData.png");
        auto* dialog = main_screen->command_delete();
        QTest::keyClicks(dialog->id_entry, "3");
        ok &= test::save_screenshot(dialog, more + "/Delete.png");
        auto* reprint = main_screen->command_reprint();
        QTest::keyClicks(reprint->id_entry, "3");
        ok &= test::save_screenshot(reprint, more + "/Reprint.png");
    }
    delete main_screen;
    return ok ? 0 : 1;
}
