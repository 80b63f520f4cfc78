/*
 * Tests the date search window that the main screen's search button opens. They check its texts in
 * each configured language, that Filter lists the records of one date, that Calculate puts that
 * day's weight total in the result label, and that the two actions change only their own part of
 * the window. An empty date is refused before any query, and a database failure is shown in a box
 * while the window keeps what it held. The fixture opens one MainScreen, and the helpers below
 * clear the date entry, type a date and click one button.
 */
#include "station/find_data.h"
#include "station/main_screen.h"
#include "tests/station/station_fixture.h"
#include "tests/support/table_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tarnvik::station {
namespace {

using ui::BoxIcon;

// Each test starts with a MainScreen for operator "op1"; tests that need rows create the tables
// themselves.
class FindDataTest : public testing::StationWindowTest {
protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        main = new MainScreen("op1");
        main->show();
    }
    // Each click may open a new window, so the last FindData child is the one just opened.
    FindData* open_find() {
        QTest::mouseClick(main->search_button, Qt::LeftButton);
        return main->findChildren<FindData*>().constLast();
    }
    static void type_date(FindData* window, const QString& date) {
        // The entry is cleared first because keyClicks types at the cursor and would otherwise add
        // to the date left from an earlier step.
        window->filter_entry->clear();
        QTest::keyClicks(window->filter_entry, date);
    }
    static void filter(FindData* window, const QString& date) {
        type_date(window, date);
        QTest::mouseClick(window->filter_button, Qt::LeftButton);
    }
    static void calculate(FindData* window, const QString& date) {
        type_date(window, date);
        QTest::mouseClick(window->calculate_button, Qt::LeftButton);
    }
    MainScreen* main = nullptr;
};

// Each case writes a settings file and then opens a new window. Uppercase "EN" is not read as
// English: the window then shows the Portuguese texts, which share title, label and buttons with
// Spanish and differ only in the User and Amount headings. The Date heading reads "Date" in every
// case.
TEST_F(FindDataTest, OpensEmptyInTheLanguageOfTheSettingsFile) {
    const struct {
        const char* config;
        QStringList texts;  // title, label, filter, calculate, result
        QStringList headings;
    } cases[] = {
        {R"({"language": "en"})",
         {"Filter", "Filter (YYYY-MM-DD):", "Filter", "Calculate", "Result"},
         {"id", "User", "Batch", "Weight", "Amount", "Date"}},
        {R"({"language": "es"})",
         {"Filtro", "Filtro (AAAA-MM-DD):", "Filtrar", "Calcular", "Resultado"},
         {"id", "Usuario", "Lote", "Peso", "Cantidad", "Date"}},
        {R"({"language": "EN"})",
         {"Filtro", "Filtro (AAAA-MM-DD):", "Filtrar", "Calcular", "Resultado"},
         {"id", "Usuário", "Lote", "Peso", "Quantidade", "Date"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        // The config is written before the window opens, so the texts come from the file as it
        // stands at that moment.
        write_config(c.config);
        FindData* window = open_find();
        EXPECT_EQ(window->windowTitle(), c.texts[0]);
        EXPECT_EQ(window->filter_label->text(), c.texts[1]);
        EXPECT_EQ(window->filter_entry->accessibleName(), c.texts[1]);
        EXPECT_EQ(window->filter_button->text(), c.texts[2]);
        EXPECT_EQ(window->filter_button->accessibleName(), c.texts[2]);
        EXPECT_EQ(window->calculate_button->text(), c.texts[3]);
        EXPECT_EQ(window->calculate_button->accessibleName(), c.texts[3]);
        EXPECT_EQ(window->weight_label->text(), c.texts[4]);
        QStringList headings;
        for (int column = 0; column < window->tree->columnCount(); ++column)
            headings << window->tree->headerItem()->text(column);
        EXPECT_EQ(headings, c.headings);
        // The list must carry some accessible name, whatever its wording.
        EXPECT_FALSE(window->tree->accessibleName().isEmpty());
        EXPECT_EQ(window->tree->topLevelItemCount(), 0);
        EXPECT_TRUE(window->filter_entry->text().isEmpty());
        EXPECT_EQ(window->size(), QSize(1280, 720));
    }
    // The main window's title keeps the same wording whatever language the file sets for this
    // window.
    EXPECT_EQ(main->windowTitle().toStdString(), "Sistema de Pesagem e Gerenciamento de Lotes Oxmarel System");
}

TEST_F(FindDataTest, FilterListsTheRecordsOfTheTypedDate) {
    create_tables();
    // Two rows fall on 2026-01-31 and one on the next day. Row b has no user and is listed as
    // "None", and its weight "2,5" comes back as the same text.
    const long long a = add_record(std::string("op1"), "B1", "10", 1, std::string("2026-01-31"), "tok-a");
    const long long b = add_record(db::Null{}, "B2", "2,5", 7, std::string("2026-01-31"), "tok-b");
    add_record(std::string("op1"), "B1", "99", 1, std::string("2026-02-01"), "tok-c");
    FindData* window = open_find();

    filter(window, "2026-01-31");
    // Rows are listed in id order with the columns id, user, batch, weight, amount and date; for
    // example "10" is the weight and 1 the amount of row a.
    const std::vector<QStringList> expected = {
        {QString::number(a), "op1", "B1", "10", "1", "2026-01-31"},
        {QString::number(b), "None", "B2", "2,5", "7", "2026-01-31"},
    };
    EXPECT_EQ(ui::table_view_texts(window->tree), expected);
    // No config file is written here, so the label still holds its initial "Resultado".
    EXPECT_EQ(window->weight_label->text().toStdString(), "Resultado") << "Filter leaves the total alone";

    // Spaces are text like any other and simply match no date.
    filter(window, "   ");
    EXPECT_TRUE(ui::table_view_texts(window->tree).empty());
    EXPECT_TRUE(boxes->shown.empty());
}

// The sum is shown with one decimal when it is whole and not zero, for example 10 + 20 gives
// "30.0". 12.5 + 0.25 gives "12.75", while two zero weights and a day with no rows both give "0".
TEST_F(FindDataTest, CalculateShowsTheDaysWeightTotal) {
    create_tables();
    const struct {
        const char* date;
        std::vector<const char*> weights;
        const char* total;
    } cases[] = {
        {"2026-01-01", {"10", "20"}, "Total Weight: 30.0 KG"},
        {"2026-01-02", {"12.5", "0.25"}, "Total Weight: 12.75 KG"},
        {"2026-01-03", {"0", "0"}, "Total Weight: 0 KG"},
        {"2026-01-04", {}, "Total Weight: 0 KG"},
    };
    // The running counter gives every record its own token, tok-1 to tok-4, across all the dates.
    int token = 0;
    for (const auto& c : cases)
        for (const char* weight : c.weights)
            add_record(std::string("op1"), "B1", weight, 1, std::string(c.date), "tok-" + std::to_string(++token));
    FindData* window = open_find();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        // The same window is reused for every date, so each case also checks that the total
        // replaces the one before it.
        calculate(window, c.date);
        EXPECT_EQ(window->weight_label->text().toStdString(), c.total);
    }
    EXPECT_TRUE(boxes->shown.empty());
    // Calculate fills only the label and never the list.
    EXPECT_EQ(window->tree->topLevelItemCount(), 0) << "Calculate leaves the list alone";
}

// Calculate on 2026-01-01 gives 10 + 20 = "30.0"; the later Filter on 2026-01-02 lists only row c
// and leaves that total in place.
TEST_F(FindDataTest, FilterAndCalculateAreIndependent) {
    create_tables();
    add_record(std::string("op1"), "B1", "10", 1, std::string("2026-01-01"), "tok-a");
    add_record(std::string("op1"), "B1", "20", 1, std::string("2026-01-01"), "tok-b");
    const long long c = add_record(std::string("op2"), "B2", "5", 1, std::string("2026-01-02"), "tok-c");
    FindData* window = open_find();

    calculate(window, "2026-01-01");
    filter(window, "2026-01-02");
    EXPECT_EQ(window->weight_label->text().toStdString(), "Total Weight: 30.0 KG");
    EXPECT_EQ(ui::table_view_texts(window->tree),
              (std::vector<QStringList>{{QString::number(c), "op2", "B2", "5", "1", "2026-01-02"}}));
}

// The window is filled first so there is content to keep. Dropping the table makes any query fail
// with a database box, so getting two "Please enter a date." boxes shows that the empty date is
// refused before the database is touched.
TEST_F(FindDataTest, AnEmptyDateIsRefusedWithoutTouchingTheDatabase) {
    create_tables();
    add_record(std::string("op1"), "B1", "10", 1, std::string("2026-01-01"), "tok-a");
    FindData* window = open_find();
    filter(window, "2026-01-01");
    calculate(window, "2026-01-01");
    const auto listed = ui::table_view_texts(window->tree);

    database->execute("DROP TABLE requests");  // any database work would now fail
    window->filter_entry->clear();
    QTest::mouseClick(window->filter_button, Qt::LeftButton);
    QTest::mouseClick(window->calculate_button, Qt::LeftButton);
    const testing::Box refusal{BoxIcon::Error, "Error", "Please enter a date."};
    testing::expect_boxes(boxes->shown, {refusal, refusal});
    EXPECT_EQ(ui::table_view_texts(window->tree), listed);
    EXPECT_EQ(window->weight_label->text().toStdString(), "Total Weight: 10.0 KG");
}

// With the table gone, each action shows MySQL error 1146 with the schema name in one box and
// leaves the list and the total as they were.
TEST_F(FindDataTest, ADatabaseFailureIsShownAndTheWindowKeepsItsContents) {
    create_tables();
    add_record(std::string("op1"), "B1", "10", 1, std::string("2026-01-01"), "tok-a");
    FindData* window = open_find();
    filter(window, "2026-01-01");
    calculate(window, "2026-01-01");
    const auto listed = ui::table_view_texts(window->tree);

    database->execute("DROP TABLE requests");
    filter(window, "2026-01-01");
    calculate(window, "2026-01-01");
    const testing::Box failure{
        BoxIcon::Error, "Error",
        QString::fromStdString("1146 (42S02): Table '" + database->schema() + ".requests' doesn't exist")};
    testing::expect_boxes(boxes->shown, {failure, failure});
    EXPECT_EQ(ui::table_view_texts(window->tree), listed);
    EXPECT_EQ(window->weight_label->text().toStdString(), "Total Weight: 10.0 KG");
}

}  // namespace
}  // namespace tarnvik::station
