/*
 * Drives the station's main window through Send presses against a real test database and checks
 * what each press leaves behind. The checks cover the recorded dialog boxes, the rows in requests,
 * the day list and description label, and the lines on standard output and error. They also cover
 * the label PNG files in the working folder and the URLs or files handed to the desktop. SendTest
 * builds on StationWindowTest, which resets the database, gives each test its own working folder,
 * records boxes and pins the clock; SetUp then adds a desktop recorder and opens a MainScreen for
 * "op 1". Each test calls send, which types the three fields, clicks Send and waits until the
 * background work and any day-list read have ended, so the assertions that follow see the finished
 * result.
 */
#include "common/db/schema.h"
#include "common/label/font.h"
#include "common/label/label.h"
#include "station/main_screen.h"
#include "station/records.h"
#include "tests/station/station_fixture.h"
#include "tests/support/table_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <tuple>

namespace tarnvik::station {
namespace {

namespace fs = std::filesystem;
using ui::BoxIcon;

// Reads the whole file as raw bytes, so two PNG files can be compared byte for byte.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class SendTest : public testing::StationWindowTest {
protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        // Created before the MainScreen so every URL or file the window asks the desktop to open
        // is captured from the start.
        desktop = std::make_unique<test::ScopedDesktopRecorder>();
        main = new MainScreen("op 1");
        main->show();
    }
    void TearDown() override {
        // The base TearDown closes every window before the desktop recorder is dropped, so nothing
        // can reach the desktop once the recorder is gone.
        StationWindowTest::TearDown();
        desktop.reset();
    }
    // Fills the form as the operator would and presses Send; keeps what was printed.
    void send(const QString& batch, const QString& amount, const QString& weight) {
        const testing::SendOutput output = testing::press_send(main, batch, amount, weight);
        printed = output.out;
        errors = output.err;
    }
    // Static so it can be handed straight to wait_until; it asks information_schema whether the
    // test schema holds a table named requests and gives true only for a count of exactly 1.
    static bool requests_exists() {
        return database->execute("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = ? AND "
                                 "table_name = 'requests'",
                                 {database->schema()})
                   .rows.at(0)[0]
                   .integer() == 1;
    }
    // The exact standard-output line for a successful label. The file name carries the first 20
    // characters of the token plus the pinned clock's date and time. For a 36-character UUID token
    // that is its first three groups, their dashes and one more character.
    static std::string label_line(const std::string& token) {
        return "Etiqueta gerada: etiqueta_" + token.substr(0, 20) + "_20260305_102030.png (URL no QR: " +
               "http://127.0.0.1:5000/request/" + token + ")\n";
    }
    // Text of the MySQL error for a missing table, qualified by the test schema, as the station
    // forwards it inside a DB Error box.
    std::string db_error(const char* table) const {
        return "1146 (42S02): Table '" + database->schema() + "." + table + "' doesn't exist";
    }

    std::unique_ptr<test::ScopedDesktopRecorder> desktop;
    MainScreen* main = nullptr;
    std::string printed;
    std::string errors;
};

TEST_F(SendTest, AnEmptyFieldStopsSendAfterTheTableIsCreated) {
    // Each tuple leaves at least one of batch, amount and weight empty; the last one empties all
    // three.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"B1", "", "2.5"}, {"", "1", "2.5"}, {"B1", "1", ""}, {"", "", ""}};
    for (const auto& [batch, amount, weight] : cases) {
        SCOPED_TRACE(std::string(batch) + "|" + amount + "|" + weight);
        // A station started on a fresh database.
        main->close();
        // Closing only schedules deletion; flushing deferred deletes removes the old window, and
        // the reset drops every table so each case starts on a fresh database.
        flush_deletes();
        database->reset();
        main = new MainScreen("op 1");
        main->show();
        boxes->shown.clear();
        send(batch, amount, weight);
        testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Error", "Fields cannot be empty!"}});
        // The station makes the tables it writes as it starts, on the thread that talks to the server.
        EXPECT_TRUE(testing::wait_until(requests_exists, 5000));
        EXPECT_EQ(database->count("requests"), 0);
        EXPECT_EQ(main->batch_entry->text().toStdString(), batch) << "the form keeps its texts";
    }
    EXPECT_TRUE(label_files().empty());
    EXPECT_TRUE((*desktop)->urls.empty());
}

TEST_F(SendTest, TheBatchMustBeRegistered) {
    send("B1", "1", "2.5");
    // No batch table exists after the reset, so the lookup fails with a database error shown as a
    // box whose text is the MySQL message after "Couldn't do it: ".
    testing::expect_boxes(boxes->shown,
                          {{BoxIcon::Error, "DB Error", QString::fromStdString("Couldn't do it: " + db_error("batch"))}});
    EXPECT_TRUE(errors.empty()) << "a failed batch check is a box, not a log line";

    add_batch("B1", std::string("Rice"));
    // Unknown batches are quoted back unchanged: spaces are not trimmed, and a quote followed by a
    // comment marker comes back in the message rather than as a database error.
    const std::pair<const char*, const char*> unknown[] = {
        {"B9", "The batch: 'B9' isn't found please check out and try again."},
        {"   ", "The batch: '   ' isn't found please check out and try again."},
        {"B1'--", "The batch: 'B1'--' isn't found please check out and try again."},
    };
    for (const auto& [batch, text] : unknown) {
        SCOPED_TRACE(batch);
        boxes->shown.clear();
        send(batch, "1", "2.5");
        testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Couldn't find the batch", text}});
    }
    EXPECT_EQ(database->count("requests"), 0);
    // No batch was ever found, so the description label was never created.
    EXPECT_EQ(main->result_label, nullptr);
    EXPECT_TRUE(label_files().empty());
    EXPECT_TRUE((*desktop)->urls.empty());
}

TEST_F(SendTest, StoresTheWeighingReloadsTheListAndMakesTheLabel) {
    add_batch("lote-a", std::string("Açúcar mascavo"));
    create_tables();
    // An earlier row for another user on the same day, so the reload must list it ahead of the new
    // one.
    const long long earlier = add_record(std::string("op 2"), "B0", "1", 1, std::string(testing::kTodayIso), "tok-0");

    send("lote-a", "12", "7.25");
    EXPECT_TRUE(boxes->shown.empty());
    const auto records = stored_records();
    ASSERT_EQ(records.size(), 2u);
    // stored_records orders by id, so index 1 is the row just written; its first cell is the id
    // and its last is the QR token.
    const auto& stored = records[1];
    const std::string token = stored[6];
    // The token must have the layout of a random version-4 UUID: lowercase hex in 8-4-4-4-12
    // groups, with a 4 opening the third group and one of 8, 9, a or b opening the fourth.
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << token;
    EXPECT_EQ((std::vector<std::string>(stored.begin() + 1, stored.end() - 1)),
              (std::vector<std::string>{"op 1", "lote-a", "7.25", "12", "2026-03-05"}))
        << "typed texts stored as typed, lower case included";

    EXPECT_EQ(main->result_label->text().toStdString(), "Açúcar mascavo");
    // Both rows are listed, the earlier first, in the column order id, user, batch, weight,
    // amount, date.
    EXPECT_EQ(ui::table_view_texts(main->tree),
              (std::vector<QStringList>{{QString::number(earlier), "op 2", "B0", "1", "1", "2026-03-05"},
                                        {QString::fromStdString(stored[0]), "op 1", "lote-a", "7.25", "12",
                                         "2026-03-05"}}));
    // A successful Send does not clear the form.
    EXPECT_EQ(main->batch_entry->text().toStdString(), "lote-a");
    EXPECT_EQ(main->weight_entry->text().toStdString(), "7.25");

    EXPECT_EQ(printed, label_line(token));
    const std::string file = "etiqueta_" + token.substr(0, 20) + "_20260305_102030.png";
    EXPECT_EQ(label_files(), std::vector<std::string>{file});
    // The browser is asked to open the same address the QR code carries.
    EXPECT_EQ((*desktop)->urls, std::vector<std::string>{"http://127.0.0.1:5000/request/" + token});
    EXPECT_TRUE((*desktop)->files.empty()) << "no viewer outside Windows";

    // The file is the label of exactly these inputs: batch in upper case, date as DD/MM/YYYY.
    const std::string written = read_file(file);
    {
        // The station's label was read before this scope. The expected label is generated inside
        // another temporary folder so it cannot overwrite the station's file, which has the same
        // name because token and clock are the same.
        const test::TemporaryWorkdir elsewhere;
        const std::string address = "http://127.0.0.1:5000/request/" + token;
        // Returns the name of the file it wrote; the inputs mirror the station's: batch
        // upper-cased, weight as typed, pinned date as day/month/year, and the QR image of the
        // request address.
        const std::string expected = label::generate_label_png("LOTE-A", "7.25", "05/03/2026", "Kestrovan",
                                                               label::encode_qr(address), token, address);
        EXPECT_EQ(expected, file);
        EXPECT_TRUE(read_file(expected) == written) << "the label differs from the expected one";
    }
}

TEST_F(SendTest, OnWindowsTheLabelFileIsOpenedByItsAbsolutePath) {
    add_batch("B1", std::string("Rice"));
    (*desktop)->windows = true;
    send("B1", "1", "2");
    const std::string token = stored_records().at(0)[6];
    const std::string file = "etiqueta_" + token.substr(0, 20) + "_20260305_102030.png";
    // With the recorder reporting Windows, the station opens the PNG itself by its path under the
    // current working folder, and that file must really exist.
    EXPECT_EQ((*desktop)->files, std::vector<std::string>{(fs::current_path() / file).string()});
    EXPECT_TRUE(fs::exists((*desktop)->files.at(0)));
}

TEST_F(SendTest, EveryPressStoresARecordOfItsOwn) {
    add_batch("B1", std::string("first"));
    // Two batch rows share the number B1; the description shown comes from the last one returned.
    add_batch("B1", std::string("second"));
    send("B1", "1", "2");
    send("B1", "1", "2");
    const auto records = stored_records();
    ASSERT_EQ(records.size(), 2u);
    // Identical inputs still get distinct tokens, hence two label files and two opened URLs.
    EXPECT_NE(records[0][6], records[1][6]);
    EXPECT_EQ(label_files().size(), 2u);
    EXPECT_EQ((*desktop)->urls.size(), 2u);
    EXPECT_EQ(main->tree->topLevelItemCount(), 2);
    EXPECT_EQ(main->result_label->text().toStdString(), "second") << "the last row's description";
}

TEST_F(SendTest, ANullDescriptionShowsAnEmptyText) {
    add_batch("B1", std::string("Rice"));
    send("B1", "1", "2");
    // B2 has a NULL description.
    add_batch("B2", db::Null{});
    send("B2", "1", "2");
    // The NULL becomes empty text instead of keeping the previous press's description.
    EXPECT_EQ(main->result_label->text().toStdString(), "");
    EXPECT_EQ(database->count("requests"), 2);
}

TEST_F(SendTest, AWeightOrAmountThatIsNoNumberIsRefusedBeforeTheDatabase) {
    add_batch("B1", std::string("Rice"));
    create_tables();
    const QString weight_refusal = "O peso deve ser um número em quilogramas, como 12,5.";
    const QString amount_refusal = "A quantidade deve ser um número inteiro, como 12.";
    // Tuples hold amount, weight and the expected refusal. Weights with letters or units,
    // negative, zero, several separators or a trailing point are refused. Amounts that are
    // letters, zero, fractional, negative or 11 digits long are refused too.
    const std::tuple<const char*, const char*, QString> cases[] = {
        {"1", "abc", weight_refusal},   {"1", "2.5kg", weight_refusal}, {"1", "-1", weight_refusal},
        {"1", "0", weight_refusal},     {"1", "1,2,3", weight_refusal}, {"1", "2.", weight_refusal},
        {"abc", "2", amount_refusal},   {"0", "2", amount_refusal},     {"1.5", "2", amount_refusal},
        {"-3", "2", amount_refusal},    {"99999999999", "2", amount_refusal},
        {"abc", "abc", weight_refusal},  // the weight is looked at first
    };
    for (const auto& [amount, weight, refusal] : cases) {
        SCOPED_TRACE(std::string(amount) + "|" + weight);
        boxes->shown.clear();
        send("B9", amount, weight);  // an unknown batch: the number checks come first
        testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Error", refusal}});
        EXPECT_EQ(main->weight_entry->text().toStdString(), weight) << "the form keeps its texts";
    }
    EXPECT_EQ(database->count("requests"), 0);
    EXPECT_EQ(main->result_label, nullptr);
    EXPECT_TRUE(label_files().empty());
}

TEST_F(SendTest, AWeightTypedWithACommaIsStoredWithAPointAndAddsUp) {
    add_batch("B1", std::string("Rice"));
    // A comma as decimal separator and surrounding spaces are both accepted.
    for (const char* weight : {"2,5", " 1.25 ", "0,25"}) send("B1", "1", weight);
    const auto records = stored_records();
    ASSERT_EQ(records.size(), 3u);
    // Stored with a point and without the spaces.
    EXPECT_EQ(records[0][3], "2.5");
    EXPECT_EQ(records[1][3], "1.25");
    EXPECT_EQ(records[2][3], "0.25");
    // 2.5 + 1.25 + 0.25 = 4.0; all three are exact in binary floating point, so exact equality
    // holds.
    EXPECT_EQ(weight_sum_of_date(db::mysqlcon(), testing::kTodayIso), 4.0);
    EXPECT_NE(printed.find("etiqueta_"), std::string::npos);
}

TEST_F(SendTest, ARowTheDatabaseRefusesIsReportedAndNothingFollows) {
    add_batch("B1", std::string("Rice"));
    create_tables();
    add_record(std::string("op 2"), "B0", "1", 1, std::string(testing::kTodayIso), "tok-0");
    const std::string error = "1406 (22001): Data too long for column 'weight' at row 1";
    // A 33-digit weight passes the number check but is too long for the weight column, so the
    // insert itself fails with MySQL error 1406.
    send("B1", "1", QString::fromStdString(std::string(33, '9')));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(static_cast<int>(boxes->shown[0].icon), static_cast<int>(BoxIcon::Error));
    EXPECT_EQ(boxes->shown[0].title.toStdString(), "DB Error");
    EXPECT_EQ(boxes->shown[0].text.toStdString(), "Couldn't do it: " + error);
    EXPECT_NE(errors.find(error), std::string::npos) << "also written with its details: " << errors;
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(database->count("requests"), 1) << "nothing stored";
    // The window opened before the direct row was added and no reload ran, so the list is still
    // empty.
    EXPECT_EQ(main->tree->topLevelItemCount(), 0) << "the day list is not reloaded";
    EXPECT_EQ(main->result_label->text().toStdString(), "Rice") << "the description shown by the press stays";
    EXPECT_TRUE(label_files().empty());
    EXPECT_TRUE((*desktop)->urls.empty());
}

TEST_F(SendTest, ALabelThatCannotBeMadeLeavesTheRecordStoredAndListed) {
    add_batch("B1", std::string("Rice"));
    // Removes the working folder's copy of the bold font and empties the font search folders,
    // keeping the old list; the label step then fails after the record is stored.
    fs::remove("arialbd.ttf");
    const auto folders = label::set_font_folders({});
    send("B1", "1", "2");
    // Restored right after the press so the rest of the test runs with the original folders.
    label::set_font_folders(folders);

    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].icon, BoxIcon::Warning);
    EXPECT_EQ(boxes->shown[0].title, "Etiqueta");
    EXPECT_TRUE(boxes->shown[0].text.startsWith("Não foi possível gerar a etiqueta: ")) << boxes->shown[0].text.toStdString();
    EXPECT_TRUE(boxes->shown[0].text.contains("arialbd.ttf")) << boxes->shown[0].text.toStdString();
    EXPECT_EQ(printed.rfind("Erro ao gerar etiqueta: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("arialbd.ttf"), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << "one line";
    EXPECT_EQ(database->count("requests"), 1);
    EXPECT_EQ(main->tree->topLevelItemCount(), 1);
    EXPECT_TRUE(label_files().empty());
    EXPECT_TRUE((*desktop)->urls.empty());
    EXPECT_TRUE((*desktop)->files.empty());
}

TEST_F(SendTest, ALostConnectionIsReportedAndTheNextPressWorks) {
    add_batch("B1", std::string("Rice"));
    create_tables();
    // The kill below needs the worker's session to exist already.
    ASSERT_TRUE(testing::wait_until([&] { return main->engine->started(); })) << "the worker has its connection";
    // End this session from the server side; the next statement finds the connection gone.
    const auto id = database->execute("SELECT ID FROM information_schema.processlist WHERE DB = ? AND ID <> "
                                      "CONNECTION_ID()",
                                      {database->schema()});
    for (const auto& row : id.rows) database->execute("KILL " + std::to_string(row[0].integer()));
    send("B1", "1", "2");
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title.toStdString(), "DB Error");
    EXPECT_EQ(database->count("requests"), 0);

    boxes->shown.clear();
    // A second press succeeds, so the station gets a working connection again after the loss.
    send("B1", "1", "2");
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(database->count("requests"), 1);
}

}  // namespace
}  // namespace tarnvik::station
