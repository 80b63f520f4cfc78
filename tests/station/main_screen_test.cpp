/*
 * Tests the station's main window: texts in the language read from config.json, the day list
 * filled by Refresh, database errors shown in a "DB Error" box, the outer scroll bars tied to the
 * list's own, and the Delete and Search windows it opens. Each test builds a MainScreen through
 * open_main on the StationWindowTest fixture, which supplies the database, the clock and the
 * recorder of shown boxes. Tests that open more than one window close each one and call
 * flush_deletes before opening the next.
 */
#include "common/db/connection.h"
#include "station/delete.h"
#include "station/find_data.h"
#include "station/main_screen.h"
#include "tests/station/station_fixture.h"
#include "tests/support/table_view.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

namespace tarnvik::station {
namespace {

// Reads the header text of each column in order, so one comparison checks both the column count
// and every title.
QStringList headings(const QTreeWidget* tree) {
    QStringList texts;
    for (int column = 0; column < tree->columnCount(); ++column) texts << tree->headerItem()->text(column);
    return texts;
}

std::vector<QStringList> rows(const QTreeWidget* tree) { return ui::table_view_texts(tree); }

class MainScreenTest : public testing::StationWindowTest {
protected:
    // The window is created with new and shown at once; the test never deletes it directly, so a
    // test that opens several windows closes each one and calls flush_deletes first.
    MainScreen* open_main(const std::string& token = "op1") {
        auto* window = new MainScreen(token);
        window->show();
        return window;
    }
};

TEST_F(MainScreenTest, TakesItsLanguageFromTheSettingsFile) {
    struct Case {
        const char* config;
        const char* title;
        QStringList headings;
        QStringList buttons;
        QStringList labels;  // token, batch, amount, weight
    };
    // The "fr" case and the nullptr case expect the same Portuguese texts, so a language the
    // window does not know gets the same texts as having no settings file at all.
    const Case cases[] = {
        {R"({"language": "es"})",
         "Sistema de Pesaje y Gestión de Lotes Oxmarel System",
         {"id", "Usuario", "Lote", "Peso", "Cantidad", "Date"},
         {"Enviar", "Actualizar", "Eliminar", "Buscar"},
         {"Token en línea:", "Lote", "Cantidad", "Peso"}},
        {R"({"language": "en"})",
         "Weighing and Batch Management Oxmarel System",
         {"id", "User", "Batch", "Weight", "Amount", "Date"},
         {"Send", "Refresh", "Delete", "Search"},
         {"Token online:", "Batch", "Amount", "Weight"}},
        {R"({"language": "fr"})",
         "Sistema de Pesagem e Gerenciamento de Lotes Oxmarel System",
         {"id", "Usuário", "Lote", "Peso", "Quantidade", "Date"},
         {"Enviar", "Atualizar", "Apagar", "Pesquisar"},
         {"Token online:", "Lote", "Quantidade", "Peso"}},
        {nullptr,
         "Sistema de Pesagem e Gerenciamento de Lotes Oxmarel System",
         {"id", "Usuário", "Lote", "Peso", "Quantidade", "Date"},
         {"Enviar", "Atualizar", "Apagar", "Pesquisar"},
         {"Token online:", "Lote", "Quantidade", "Peso"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "no settings file");
        // Removes config.json from the case before, so the nullptr case really runs without a
        // file; std::remove on a missing file only returns an error, which is ignored.
        std::remove("config.json");
        if (c.config) write_config(c.config);
        auto* window = open_main("Op 'Ü'");
        EXPECT_EQ(window->windowTitle().toStdString(), c.title);
        EXPECT_EQ(headings(window->tree), c.headings);
        const QPushButton* buttons[] = {window->send_button, window->refresh_button, window->delete_button,
                                        window->search_button};
        const QLabel* labels[] = {window->label_token_online, window->label_batch, window->label_amount,
                                  window->label_weight};
        // The arrays are kept in the order of Case::labels (token, batch, amount, weight), so
        // index i pairs each button and label with its expected text. The entries below reuse
        // indices 1 to 3 for their accessible names.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(buttons[i]->text(), c.buttons[i]);
            EXPECT_EQ(buttons[i]->accessibleName(), c.buttons[i]);
            EXPECT_EQ(labels[i]->text(), c.labels[i]);
        }
        EXPECT_EQ(window->batch_entry->accessibleName(), c.labels[1]);
        EXPECT_EQ(window->amount_entry->accessibleName(), c.labels[2]);
        EXPECT_EQ(window->weight_entry->accessibleName(), c.labels[3]);
        EXPECT_FALSE(window->tree->accessibleName().isEmpty());
        EXPECT_EQ(window->label_username->text().toStdString(), "Op 'Ü'");
        EXPECT_EQ(window->size(), QSize(1000, 650));
        // The minimum width must be below the 1000 px default, otherwise the window could not be
        // made narrower.
        EXPECT_LT(window->minimumWidth(), 1000) << "resizable";
        EXPECT_EQ(window->result_label, nullptr);
        window->close();
        flush_deletes();
    }
}

TEST_F(MainScreenTest, RefreshListsTodaysRecordsOfEveryOperator) {
    create_tables();
    const long long a = add_record(std::string("op1"), "B1", "10.5", 3, std::string(testing::kTodayIso), "tok-a");
    const long long b = add_record(std::string("other"), "lote 'x'", "2,5 kg", -1, std::string(testing::kTodayIso), "tok-b");
    const long long c = add_record(db::Null{}, "B2", "7", 1, std::string(testing::kTodayIso), "tok-c");
    // This record is dated 2026-03-04, the day before kTodayIso, and must not be listed.
    add_record(std::string("op1"), "B1", "99", 1, std::string("2026-03-04"), "tok-yesterday");

    auto* window = open_main();
    EXPECT_TRUE(rows(window->tree).empty()) << "the day list is empty when the window opens";

    QTest::mouseClick(window->refresh_button, Qt::LeftButton);
    // Rows come in the order the records were added. Texts such as "2,5 kg" and the amount -1 are
    // shown exactly as stored, and the null user appears as "None".
    const std::vector<QStringList> expected = {
        {QString::number(a), "op1", "B1", "10.5", "3", "2026-03-05"},
        {QString::number(b), "other", "lote 'x'", "2,5 kg", "-1", "2026-03-05"},
        {QString::number(c), "None", "B2", "7", "1", "2026-03-05"},
    };
    EXPECT_EQ(rows(window->tree), expected);
    EXPECT_EQ(window->tree->columnCount(), 6) << "qr_token is not shown";

    // Another day without records empties the list.
    clock->set({2026, 3, 6, 9, 0, 0});
    QTest::mouseClick(window->refresh_button, Qt::LeftButton);
    EXPECT_TRUE(rows(window->tree).empty());
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(MainScreenTest, AFailedRefreshIsShownAndKeepsTheRows) {
    create_tables();
    add_record(std::string("op1"), "B1", "10", 1, std::string(testing::kTodayIso), "tok-a");
    auto* window = open_main();
    QTest::mouseClick(window->refresh_button, Qt::LeftButton);
    const auto before = rows(window->tree);
    ASSERT_EQ(before.size(), 1u);

    // Once the station has seen to its tables at its start, as an account that may not make them would.
    ASSERT_TRUE(testing::wait_until([&] { return window->engine->started(); }));
    database->execute("DROP TABLE requests");
    test::CapturedStream errors(std::cerr);
    QTest::mouseClick(window->refresh_button, Qt::LeftButton);
    // The expected text includes the test schema's name, because the server reports the missing
    // table as schema.requests.
    const std::string missing = "1146 (42S02): Table '" + database->schema() + ".requests' doesn't exist";
    EXPECT_NE(errors.text().find(missing), std::string::npos) << errors.text();
    testing::expect_boxes(boxes->shown,
                          {{ui::BoxIcon::Error, "DB Error", QString::fromStdString("Couldn't do it: " + missing)}});
    // The rows from the first Refresh must still be there after the failed one.
    EXPECT_EQ(rows(window->tree), before);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainScreenTest, ARefreshOnAConnectionTheServerKilledIsShownAndTheNextOneWorks) {
    create_tables();
    add_record(std::string("op1"), "B1", "10", 1, std::string(testing::kTodayIso), "tok-a");
    auto* window = open_main();
    // Asks the server for the session id of the connection that db::mysqlcon() returns, so that
    // KILL CONNECTION cuts that session off at the server.
    const auto id = db::mysqlcon().execute("SELECT CONNECTION_ID()").rows.at(0)[0].integer();
    database->execute("KILL CONNECTION " + std::to_string(id));

    test::CapturedStream errors(std::cerr);
    QTest::mouseClick(window->refresh_button, Qt::LeftButton);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "DB Error");
    EXPECT_TRUE(boxes->shown[0].text.startsWith("Couldn't do it: ")) << boxes->shown[0].text.toStdString();
    // Nothing was listed before the kill, so the failed Refresh leaves the list empty.
    EXPECT_TRUE(rows(window->tree).empty());

    boxes->shown.clear();
    // The second Refresh must work without a box, so the window has to recover from the killed
    // session by itself.
    QTest::mouseClick(window->refresh_button, Qt::LeftButton);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(rows(window->tree).size(), 1u);
}

TEST_F(MainScreenTest, TheScrollBarsOutsideTheListMoveWithIt) {
    create_tables();
    // Sixty rows are enough to overflow the list, which gives the inner vertical bar a maximum
    // above 0.
    for (int i = 0; i < 60; ++i)
        add_record(std::string("op1"), "B1", "1", 1, std::string(testing::kTodayIso), "tok-" + std::to_string(i));
    auto* window = open_main();
    window->command_search();
    // command_search is called directly, and processEvents lets the list lay itself out so that
    // the scroll ranges are final before they are compared.
    QApplication::processEvents();
    QScrollBar* inner = window->tree->verticalScrollBar();
    ASSERT_GT(inner->maximum(), 0);
    EXPECT_EQ(window->scroll_y->maximum(), inner->maximum());
    EXPECT_TRUE(window->scroll_y->isVisible());
    EXPECT_FALSE(inner->isVisible()) << "one vertical bar only";
    // The link works both ways: moving the outer bar moves the inner one (to 5), and moving the
    // inner one moves the outer one (to 7).
    window->scroll_y->setValue(5);
    EXPECT_EQ(inner->value(), 5);
    inner->setValue(7);
    EXPECT_EQ(window->scroll_y->value(), 7);
    EXPECT_TRUE(window->scroll_x->isVisible());
    EXPECT_GT(window->scroll_x->width(), window->tree->width()) << "runs along the window's bottom edge";
}

TEST_F(MainScreenTest, DeleteAndSearchOpenNonModalWindowsOwnedByTheMainWindow) {
    auto* window = open_main();
    // Each press opens a window of its own; the counts of 2 below show that an open window is not
    // reused.
    QTest::mouseClick(window->delete_button, Qt::LeftButton);
    QTest::mouseClick(window->delete_button, Qt::LeftButton);
    QTest::mouseClick(window->search_button, Qt::LeftButton);
    QTest::mouseClick(window->search_button, Qt::LeftButton);
    const auto deletes = window->findChildren<Delete*>();
    const auto finds = window->findChildren<FindData*>();
    ASSERT_EQ(deletes.size(), 2);
    ASSERT_EQ(finds.size(), 2);
    for (QWidget* opened : {static_cast<QWidget*>(deletes[0]), static_cast<QWidget*>(finds[0])}) {
        EXPECT_TRUE(opened->isWindow());
        EXPECT_TRUE(opened->isVisible());
        EXPECT_EQ(opened->windowModality(), Qt::NonModal);
    }
    EXPECT_TRUE(window->isEnabled());

    // A QPointer becomes null when its object is deleted, so after close and flush_deletes both
    // pointers show whether the windows owned by the main window were destroyed with it.
    QPointer<Delete> dialog = deletes[0];
    QPointer<FindData> finder = finds[0];
    window->close();
    flush_deletes();
    EXPECT_TRUE(dialog.isNull()) << "closes with its owner";
    EXPECT_TRUE(finder.isNull());
}

}  // namespace
}  // namespace tarnvik::station
