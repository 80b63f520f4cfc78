// The station's window on a host list of two relays in front of the one test server.
#include "station/main_screen.h"
#include "tests/station/station_fixture.h"
#include "tests/support/cut_after_store.h"
#include "tests/support/tcp_relay.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::station {
namespace {

using ui::BoxIcon;
using Mode = test::TcpRelay::Mode;

// Fixture that opens the station through two relays, a and b, which both forward to the one test
// server, so that a test can cut or drop either relay while the station keeps a single connection
// setting.
class FailoverWindowTest : public testing::StationWindowTest {
protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        // Records the links the station asks the desktop to open, so the test can check which
        // request URL the label led to.
        desktop = std::make_unique<test::ScopedDesktopRecorder>();
        add_batch("B1", std::string("Rice"));
        create_tables();
        const auto direct = database->settings();
        // Each relay is started from the direct server settings; start_relay is handed the empty
        // optional itself.
        for (auto* relay : {&a, &b}) testing::start_relay(*relay, direct);
        auto station = direct;
        // Both relay addresses go into one comma-separated host entry, so the connection opened
        // next can move from a to b.
        station.host = a->where() + "," + b->where();
        db::open_mysqlcon(station);
        main = new MainScreen("op 1");
        main->show();
    }
    void TearDown() override {
        StationWindowTest::TearDown();
        // Reopens the connection on the direct settings after the base teardown, so the connection
        // no longer points at the relays, which go away with this fixture.
        db::open_mysqlcon(database->settings());
        desktop.reset();
    }
    void send(const QString& batch, const QString& amount, const QString& weight) {
        // Only the standard output of the Send is kept; the test compares it with the exact label
        // line.
        printed = testing::press_send(main, batch, amount, weight).out;
    }

    std::optional<test::TcpRelay> a;
    std::optional<test::TcpRelay> b;
    std::unique_ptr<test::ScopedDesktopRecorder> desktop;
    MainScreen* main = nullptr;
    std::string printed;
};

// Relay b drops every connection, and CutAfterStore cuts relay a right after the row is stored.
// The station therefore reports a lost connection although the row exists. Sending the same
// weighing again through b must reuse that row and its first token instead of adding a second one.
TEST_F(FailoverWindowTest, AWeighingStoredWhileBothServersWentIsStoredOnceWhenSentAgain) {
    b->set_mode(Mode::Drop);
    {
        test::CutAfterStore cut(database->settings(), *a);
        send("B1", "1", "2.5");
        ASSERT_NO_THROW(cut.finish());
    }
    testing::expect_boxes(
        boxes->shown,
        {{BoxIcon::Error, "DB Error", "Couldn't do it: 2013 (HY000): Lost connection to server during query"}});
    EXPECT_TRUE(printed.empty()) << "no label for a Send reported failed";
    const auto stored = stored_records();
    ASSERT_EQ(stored.size(), 1u) << "the server kept the row";
    // Column 6 of a stored record is its token; the label and URL checks below are built from it.
    const std::string token = stored[0][6];

    boxes->shown.clear();
    b->set_mode(Mode::Pass);
    send("B1", "1", "2.5");
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(stored_records(), stored) << "the same one row, under its first token";
    // The label file name carries only the first 20 characters of the token, and the QR URL
    // carries the whole token.
    EXPECT_EQ(printed, "Etiqueta gerada: etiqueta_" + token.substr(0, 20) +
                           "_20260305_102030.png (URL no QR: http://127.0.0.1:5000/request/" + token + ")\n");
    EXPECT_EQ((*desktop)->urls, std::vector<std::string>{"http://127.0.0.1:5000/request/" + token});
    EXPECT_EQ(main->tree->topLevelItemCount(), 1);
}

}  // namespace
}  // namespace tarnvik::station
