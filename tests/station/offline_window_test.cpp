// The main window of a station whose server goes away with [station] offline = yes: the box,
// the line of waiting weighings, the waiting rows in the day list and their Reprint.
#include "station/main_screen.h"
#include "tests/station/station_fixture.h"
#include "tests/support/tcp_relay.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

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
        ASSERT_TRUE(testing::wait_until([&] { return !main->waiting_line->isVisible(); }));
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
