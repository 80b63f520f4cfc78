// The main window of a station whose server goes away with [station] offline = yes: the box,
// the line of waiting weighings, the waiting rows in the day list and their Reprint.
#include "station/main_screen.h"
#include "tests/station/station_fixture.h"
#include "tests/support/tcp_relay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace tarnvik::station {
namespace {

using Mode = test::TcpRelay::Mode;
using ui::BoxIcon;

std::vector<std::string> row_texts(const QTreeWidget* tree, int row) {
    std::vector<std::string> cells;
    for (int column = 0; column < tree->columnCount(); ++column)
        cells.push_back(tree->topLevelItem(row)->text(column).toStdString());
    return cells;
}

class OfflineWindowTest : public testing::StationWindowTest {
protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        desktop = std::make_unique<test::ScopedDesktopRecorder>();
        add_batch("B1", std::string("Rice"));
        create_tables();
        testing::start_relay(relay, database->settings());
        db::open_mysqlcon(testing::through_relay(database->settings(), *relay));
        std::ofstream("tarnvik.conf") << "[station]\noffline = yes\n";
    }
    void TearDown() override {
        StationWindowTest::TearDown();
        db::open_mysqlcon(database->settings());
        relay.reset();
        desktop.reset();
    }

    std::unique_ptr<test::ScopedDesktopRecorder> desktop;
    std::optional<test::TcpRelay> relay;
};

TEST_F(OfflineWindowTest, ASendWithoutAServerIsStoredAtTheStationAndDeliveredLater) {
    const struct {
        const char* language;
        const char* title;
        const char* text;
        const char* one_waiting;
        const char* two_waiting;
        const char* marker;
    } cases[] = {
        {"en", "Database unreachable",
         "Stored at this station. It will be sent to the database when the connection returns.",
         "1 weighing waiting to be sent", "2 weighings waiting to be sent", "waiting"},
        {"pt", "Banco de dados inacessível",
         "Guardado nesta estação. Será enviado ao banco de dados quando a conexão voltar.",
         "1 pesagem aguardando envio", "2 pesagens aguardando envio", "aguardando"},
        {"es", "Base de datos inaccesible",
         "Guardado en esta estación. Se enviará a la base de datos cuando vuelva la conexión.",
         "1 pesaje esperando envío", "2 pesajes esperando envío", "en espera"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        database->execute("DELETE FROM requests");
        write_config(std::string(R"({"language": ")") + c.language + "\"}");
        boxes->shown.clear();
        relay->set_mode(Mode::Pass);
        auto* main = new MainScreen("op1");
        main->show();
        EXPECT_FALSE(main->waiting_line->isVisible());
        ASSERT_TRUE(testing::wait_until([&] { return main->engine->started(); }));

        relay->set_mode(Mode::Drop);
        const testing::SendOutput first = testing::press_send(main, "B1", "1", "2.5");
        testing::expect_boxes(boxes->shown, {{BoxIcon::Warning, c.title, c.text}});
        EXPECT_NE(first.out.find("Etiqueta gerada: "), std::string::npos) << "the label is made: " << first.out;
        EXPECT_EQ(main->waiting_line->text().toStdString(), c.one_waiting);
        EXPECT_EQ(main->waiting_line->accessibleName().toStdString(), c.one_waiting);
        EXPECT_TRUE(main->waiting_line->isVisible());
        testing::press_send(main, "B1", "2", "3.5");
        EXPECT_EQ(main->waiting_line->text().toStdString(), c.two_waiting);
        ASSERT_EQ(main->tree->topLevelItemCount(), 2);
        EXPECT_EQ(row_texts(main->tree, 0),
                  (std::vector<std::string>{"", "op1", "B1", "2.5", "1", testing::kTodayIso + " (" + c.marker + ")"}));
        EXPECT_EQ(row_texts(main->tree, 1)[3], "3.5");
        EXPECT_EQ(database->count("requests"), 0);

        relay->set_mode(Mode::Pass);
        ASSERT_TRUE(testing::wait_until([&] { return !main->waiting_line->isVisible() && main->day_list_reads == 0; }));
        EXPECT_EQ(database->count("requests"), 2);
        ASSERT_EQ(main->tree->topLevelItemCount(), 2) << "the delivered rows, now with their ids";
        EXPECT_FALSE(main->tree->topLevelItem(0)->text(0).isEmpty());
        EXPECT_EQ(row_texts(main->tree, 0)[5], testing::kTodayIso);
        main->close();
        flush_deletes();
    }
}

TEST_F(OfflineWindowTest, AWaitingRowIsReprintedWithItsToken) {
    write_config(R"({"language": "en"})");
    auto* main = new MainScreen("op1");
    main->show();
    ASSERT_TRUE(testing::wait_until([&] { return main->engine->started(); }));
    relay->set_mode(Mode::Drop);
    const testing::SendOutput sent = testing::press_send(main, "B1", "1", "2.5");
    const std::string token = sent.out.substr(sent.out.find("/request/") + 9, 36);
    ASSERT_EQ(main->tree->topLevelItemCount(), 1);
    main->tree->setCurrentItem(main->tree->topLevelItem(0));
    main->tree->topLevelItem(0)->setSelected(true);
    const auto before = label_files().size();
    clock->set({2026, 3, 5, 10, 25, 0});  // the reprint's file is named with its own time
    {
        test::CapturedStream out(std::cout);
        main->command_reprint();
    }
    EXPECT_EQ(label_files().size(), before + 1) << "a new label file";
    EXPECT_TRUE(main->label_file_name->text().startsWith(QString::fromStdString("etiqueta_" + token.substr(0, 20))))
        << main->label_file_name->text().toStdString();
    relay->set_mode(Mode::Pass);
    ASSERT_TRUE(testing::wait_until([&] { return !main->waiting_line->isVisible(); }));
    EXPECT_EQ(database->count("requests"), 1);
    EXPECT_EQ(database->execute("SELECT qr_token FROM requests").rows.at(0)[0].text(), token);
}

}  // namespace
}  // namespace tarnvik::station

namespace tarnvik::station {
namespace {

// The window while its server stalls: it keeps answering, and the Send completes at the
// station within answer_within_ms (2 s) with its box; without offline it ends with "DB Error"
// after the connection's timeouts, the window answering all the while.
TEST_F(OfflineWindowTest, AStalledServerNeverStopsTheWindow) {
    write_config(R"({"language": "en"})");
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline = yes" : "offline = no");
        std::ofstream("tarnvik.conf") << (offline ? "[station]\noffline = yes\n" : "[station]\noffline = no\n");
        relay->set_mode(Mode::Pass);
        boxes->shown.clear();
        auto* main = new MainScreen("op1");
        main->show();
        ASSERT_TRUE(testing::wait_until([&] { return main->engine->started(); }));
        relay->set_mode(Mode::Stall);
        main->batch_entry->setText("B1");
        main->amount_entry->setText("1");
        main->weight_entry->setText("2.5");

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(main->send_button, Qt::LeftButton);
        EXPECT_TRUE(main->storing_line->isVisible());
        EXPECT_EQ(main->storing_line->text().toStdString(), "Storing…");
        EXPECT_FALSE(main->send_button->isEnabled());
        // The longest the event loop was away between two turns while the Send went on.
        qint64 longest_gap = 0;
        qint64 last_turn = clock.elapsed();
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest_gap = std::max(longest_gap, clock.elapsed() - last_turn);
            last_turn = clock.elapsed();
        });
        beat.start(10);
        ASSERT_TRUE(testing::wait_until([&] { return !boxes->shown.empty(); }, 30000));
        const qint64 answered = clock.elapsed();
        beat.stop();
        std::cout << "answered after " << answered << " ms; the window was away at most " << longest_gap
                  << " ms at a time" << std::endl;
        // A window that blocked would be away for the whole wait on the server (seconds); the
        // figure under load is the benchmark's (scripts/bench/stations/run --window).
        EXPECT_LT(longest_gap, 1000) << "the window never waits on the server";
        if (offline) {
            EXPECT_LE(answered, 2500);
            EXPECT_EQ(boxes->shown.front().title.toStdString(), "Database unreachable");
        } else {
            EXPECT_EQ(boxes->shown.front().title.toStdString(), "DB Error");
        }
        EXPECT_FALSE(main->storing_line->isVisible());
        // Closed while the server still stalls: what the worker could not finish stays in the journal.
        QElapsedTimer closing;
        closing.start();
        main->close();
        flush_deletes();
        EXPECT_LE(closing.elapsed(), 2000) << "closing takes at most 2 s";
        relay->set_mode(Mode::Pass);
        database->execute("DELETE FROM requests");
    }
}

TEST_F(OfflineWindowTest, ADoubleClickOnSendIsOneSend) {
    auto* main = new MainScreen("op1");
    main->show();
    main->batch_entry->setText("B1");
    main->amount_entry->setText("1");
    main->weight_entry->setText("2.5");
    // What the desktop delivers for a double-click: press, release, press, double-click, release,
    // the second press within the double-click interval of the first.
    const QPoint middle = main->send_button->rect().center();
    const QPointF global = main->send_button->mapToGlobal(QPointF(middle));
    const struct {
        QEvent::Type type;
        quint64 at;
    } presses[] = {{QEvent::MouseButtonPress, 100'000},
                   {QEvent::MouseButtonRelease, 100'060},
                   {QEvent::MouseButtonPress, 100'180},
                   {QEvent::MouseButtonDblClick, 100'180},
                   {QEvent::MouseButtonRelease, 100'240}};
    for (const auto& press : presses) {
        const bool down = press.type != QEvent::MouseButtonRelease;
        QMouseEvent event(press.type, QPointF(middle), global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        event.setTimestamp(press.at);
        QApplication::sendEvent(main->send_button, &event);
        // The first Send may well be over before the second press comes.
        testing::wait_until([&] { return !main->engine->busy(); });
    }
    // And the double-click on its own, as QTest gives it.
    QTest::mouseDClick(main->send_button, Qt::LeftButton);
    QTest::mouseRelease(main->send_button, Qt::LeftButton);
    ASSERT_TRUE(testing::wait_until([&] { return !main->engine->busy() && database->count("requests") > 0; }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(database->count("requests"), 1) << "one pack, one row";

    // Two deliberate presses a second apart store two packs.
    QTest::qWait(1000);
    testing::press_send(main, "B1", "1", "2.5");
    EXPECT_EQ(database->count("requests"), 2);
    main->close();
    flush_deletes();
}

// The day list is read again off the window's thread after a Send or a delivery; whether that
// read ends or fails, the rows that wait at the station stay listed.
TEST_F(OfflineWindowTest, RowsThatWaitStayListedWhateverTheDayListsReadComesTo) {
    write_config(R"({"language": "en"})");
    auto* main = new MainScreen("op1");
    main->show();
    ASSERT_TRUE(testing::wait_until([&] { return main->engine->started(); }));
    // Inserts are refused for a reason of the server's own: the rows wait, reads still answer.
    database->execute("CREATE TRIGGER requests_refuse BEFORE INSERT ON requests FOR EACH ROW SIGNAL SQLSTATE "
                      "'HY000' SET MYSQL_ERRNO = 1142, MESSAGE_TEXT = 'INSERT command denied'");
    testing::press_send(main, "B1", "1", "2.5");
    testing::press_send(main, "B1", "2", "3.5");
    ASSERT_EQ(main->engine->waiting_count(), 2);
    for (const Mode mode : {Mode::Pass, Mode::Drop}) {
        SCOPED_TRACE(mode == Mode::Pass ? "the read ends" : "the read fails");
        relay->set_mode(mode);
        emit main->engine->record_stored(0);
        ASSERT_TRUE(testing::wait_until([&] { return main->day_list_reads == 0; }));
        QCoreApplication::processEvents();
        ASSERT_EQ(main->tree->topLevelItemCount(), 2);
        EXPECT_EQ(row_texts(main->tree, 0)[5], testing::kTodayIso + " (waiting)");
        EXPECT_EQ(row_texts(main->tree, 1)[3], "3.5");
    }
    relay->set_mode(Mode::Pass);
    database->execute("DROP TRIGGER requests_refuse");
    main->close();
    flush_deletes();
}

}  // namespace
}  // namespace tarnvik::station
