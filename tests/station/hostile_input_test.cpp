// Every text entry of the station fed the same hostile values: each ends in a clear
// box or in the value stored and shown back exactly, never a crash and never
// another row changed.
#include "common/password.h"
#include "common/site_settings.h"
#include "station/delete.h"
#include "station/find_data.h"
#include "station/lang_data.h"
#include "station/login_screen.h"
#include "station/main_screen.h"
#include "station/reprint.h"
#include "station/station_settings.h"
#include "tests/station/label_window_fixture.h"
#include "tests/support/hostile_text.h"
#include "tests/support/table_view.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnvik::station {
namespace {

namespace fs = std::filesystem;
using test::HostileText;
using test::paste_into;
using testing::write_site_settings;
using ui::table_view_texts;
using ui::BoxIcon;

// What the database and the boxes make of a typed text: UTF-8, with a lone
// surrogate turned into "?" by the conversion.
QString as_sent(const QString& text) { return QString::fromStdString(text.toStdString()); }

std::string file_or_nothing(const char* name) { return fs::exists(name) ? testing::read_file(name) : "<none>"; }

// Each test starts with a bystander row by "op2" dated today and a snapshot of all rows; every
// check compares against that snapshot.
class HostileInputTest : public testing::LabelWindowTest {
protected:
    void SetUp() override {
        LabelWindowTest::SetUp();
        bystander = add_record(std::string("op2"), "B1", "7.5", 2, testing::kTodayIso, "bystander-token");
        before = stored_records();
    }
    // Rows a step adds must come after the old ones: std::equal compares only the first
    // before.size() rows, which must match exactly, and the size check allows exactly `added` new
    // rows.
    void expect_other_rows_untouched(std::size_t added = 0) {
        const auto after = stored_records();
        ASSERT_EQ(after.size(), before.size() + added);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "the rows there before are unchanged";
    }
    // Looks up the expected text in the main window's current language, so the checks hold in
    // whatever language the window uses.
    QString text(const char* key) const { return tr_text(main->current_language, key); }

    long long bystander = 0;
    std::vector<std::vector<std::string>> before;
};

// First every hostile value is tried as a wrong credential, in the username entry when in_token is
// set and otherwise as the password of the real user "op1". Each try must end in the same box,
// open no main window and leave the sign-in window open. Then each value that can be stored is
// registered as both username and password, and signing in with it must work.
TEST_F(HostileInputTest, SignInAnswersWrongCredentialsAndAcceptsStoredOddTokens) {
    add_user("op1", hash_password("s3cret"));
    for (const HostileText& value : test::hostile_texts()) {
        for (const bool in_token : {true, false}) {
            SCOPED_TRACE(std::string(value.name) + (in_token ? " as the token" : " as the password"));
            boxes->shown.clear();
            QPointer<LoginScreen> login = new LoginScreen;
            login->show();
            paste_into(login->entry_username, in_token ? value.text : QStringLiteral("op1"));
            paste_into(login->entry_password, in_token ? QStringLiteral("s3cret") : value.text);
            QTest::mouseClick(login->btn_login, Qt::LeftButton);
            // Runs the deferred deletions, so a window that closed itself is really gone before
            // the QPointer and open_windows are checked.
            flush_deletes();
            testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Erro", "Verifique suas credenciais"}});
            EXPECT_TRUE(open_windows<MainScreen>().empty());
            // A refused sign-in must not delete the sign-in window; ASSERT stops here because
            // login is used on the next line.
            ASSERT_FALSE(login.isNull());
            login->close();
            flush_deletes();
        }
    }

    // Registered with such a token and password, the operator signs in, and the
    // records carry the token exactly.
    for (const HostileText& value : test::hostile_texts()) {
        // Values the database cannot store or that are too long cannot be registered, so they are
        // skipped.
        if (!value.storable || !value.short_enough) continue;
        SCOPED_TRACE(value.name);
        // The database is rebuilt for each value, so exactly one record is expected after one
        // Send.
        database->reset();
        create_tables();
        add_batch("B1", std::string("Rice"));
        add_user(value.text.toStdString(), hash_password(value.text.toStdString()));
        boxes->shown.clear();
        QPointer<LoginScreen> login = new LoginScreen;
        login->show();
        paste_into(login->entry_username, value.text);
        paste_into(login->entry_password, value.text);
        QTest::mouseClick(login->btn_login, Qt::LeftButton);
        flush_deletes();
        EXPECT_TRUE(boxes->shown.empty());
        const auto mains = open_windows<MainScreen>();
        ASSERT_EQ(mains.size(), 1u);
        main = mains[0];
        send("B1", "1", "2");
        const auto records = stored_records();
        ASSERT_EQ(records.size(), 1u);
        // Column 1 of a stored record is the operator, and column 1 of the list shows it.
        EXPECT_TRUE(records[0][1] == value.text.toStdString()) << "stored byte for byte";
        EXPECT_TRUE(table_view_texts(main->tree).at(0).at(1) == value.text) << "shown back as typed";
        main->close();
        flush_deletes();
    }
}

// A value that can be stored and is short enough is first registered as a batch, so its Send must
// succeed. Every other value must end in the not-found box, with no new row and no new label file.
TEST_F(HostileInputTest, SendStoresARegisteredOddBatchExactlyAndRefusesTheRest) {
    open_main();
    for (const HostileText& value : test::hostile_texts()) {
        SCOPED_TRACE(value.name);
        const bool registered = value.storable && value.short_enough;
        if (registered) add_batch(value.text.toStdString(), std::string("Odd"));
        boxes->shown.clear();
        const auto labels_before = label_files();
        // The snapshot is taken again on every round because each successful Send adds a row.
        before = stored_records();
        paste_into(main->batch_entry, value.text);
        paste_into(main->amount_entry, QStringLiteral("1"));
        paste_into(main->weight_entry, QStringLiteral("2.5"));
        QTest::mouseClick(main->send_button, Qt::LeftButton);
        // Waits until the send engine is idle and no day-list read is pending, so the stored row
        // and the refreshed list are both there before anything is checked.
        ASSERT_TRUE(testing::wait_until([&] { return !main->engine->busy() && main->day_list_reads == 0; }));
        settle_background_work();
        if (!registered) {
            testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Couldn't find the batch",
                                                  "The batch: '" + as_sent(value.text) +
                                                      "' isn't found please check out and try again."}});
            expect_other_rows_untouched();
            EXPECT_EQ(label_files(), labels_before);
            continue;
        }
        EXPECT_TRUE(boxes->shown.empty());
        expect_other_rows_untouched(1);
        const auto records = stored_records();
        // Column 2 of a stored record is the batch, compared byte for byte with the pasted text.
        EXPECT_TRUE(records.back()[2] == value.text.toStdString()) << "stored byte for byte";
        const auto shown = table_view_texts(main->tree);
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(shown.back().at(2) == value.text) << "shown back as typed";
        const auto labels = label_files();
        ASSERT_EQ(labels.size(), labels_before.size() + 1) << "the label was made";
    }
}

// With a valid batch "B1", any hostile amount or weight must end in the matching invalid-value box
// in the window's language and add no row.
TEST_F(HostileInputTest, AmountAndWeightAnswerWithTheirBoxes) {
    open_main();
    for (const HostileText& value : test::hostile_texts()) {
        for (const bool amount : {true, false}) {
            SCOPED_TRACE(std::string(value.name) + (amount ? " as the amount" : " as the weight"));
            boxes->shown.clear();
            paste_into(main->batch_entry, QStringLiteral("B1"));
            paste_into(main->amount_entry, amount ? value.text : QStringLiteral("1"));
            paste_into(main->weight_entry, amount ? QStringLiteral("2.5") : value.text);
            QTest::mouseClick(main->send_button, Qt::LeftButton);
            testing::expect_boxes(boxes->shown,
                                  {{BoxIcon::Error, "Error", text(amount ? "amount_invalid" : "weight_invalid")}});
            expect_other_rows_untouched();
        }
    }
}

TEST_F(HostileInputTest, DeleteAndReprintRefuseAnyIdThatIsNoNumber) {
    open_main();
    for (const HostileText& value : test::hostile_texts()) {
        SCOPED_TRACE(value.name);
        // Quoted with a control character as U+FFFD and a long text cut to 40 characters.
        QString quoted = value.text.size() > 40 ? value.text.first(40) + QChar(0x2026) : value.text;
        for (QChar& c : quoted)
            if (c.unicode() < 0x20) c = QChar::ReplacementCharacter;
        const QString not_whole = "'" + as_sent(quoted) + "' is not a whole number";

        boxes->shown.clear();
        QTest::mouseClick(main->delete_button, Qt::LeftButton);
        QPointer<Delete> deleting = main->findChildren<Delete*>().constLast();
        paste_into(deleting->id_entry, value.text);
        // The yes/no question is answered yes in advance, so the click gets past the confirmation
        // and reaches the id check.
        boxes->answer_yes_no(true);
        QTest::mouseClick(deleting->delete_button1, Qt::LeftButton);
        flush_deletes();
        ASSERT_FALSE(boxes->shown.empty());
        EXPECT_EQ(boxes->shown.back().title, "Error");
        // Delete puts "Erro ao deletar: " in front of the same not-a-whole-number text that
        // Reprint shows alone.
        EXPECT_EQ(boxes->shown.back().text.toStdString(), ("Erro ao deletar: " + not_whole).toStdString());
        // A refused id leaves the Delete dialog open; it is closed here so the next round finds
        // only its own new window.
        ASSERT_FALSE(deleting.isNull()) << "the dialog stays open";
        deleting->close();
        flush_deletes();

        boxes->shown.clear();
        main->tree->clearSelection();
        QTest::mouseClick(main->reprint_button, Qt::LeftButton);
        QPointer<Reprint> reprinting = main->findChildren<Reprint*>().constLast();
        paste_into(reprinting->id_entry, value.text);
        QTest::mouseClick(reprinting->print_button, Qt::LeftButton);
        flush_deletes();
        testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Error", not_whole}});
        ASSERT_FALSE(reprinting.isNull());
        reprinting->close();
        flush_deletes();
        expect_other_rows_untouched();
    }
}

// The date entry takes any text: Filter and Calculate on an odd value show no box, list no rows
// and report a total of "0 KG", and no stored row changes.
TEST_F(HostileInputTest, SearchByDateFindsNothingForAnyOddText) {
    open_main();
    for (const HostileText& value : test::hostile_texts()) {
        SCOPED_TRACE(value.name);
        boxes->shown.clear();
        QTest::mouseClick(main->search_button, Qt::LeftButton);
        QPointer<FindData> search = main->findChildren<FindData*>().constLast();
        paste_into(search->filter_entry, value.text);
        QTest::mouseClick(search->filter_button, Qt::LeftButton);
        QTest::mouseClick(search->calculate_button, Qt::LeftButton);
        EXPECT_TRUE(boxes->shown.empty());
        EXPECT_TRUE(table_view_texts(search->tree).empty());
        EXPECT_EQ(search->weight_label->text(), "Total Weight: 0 KG");
        search->close();
        flush_deletes();
    }
    expect_other_rows_untouched();
}

TEST_F(HostileInputTest, SettingsKeepAPrinterOrPortAsTypedOrRefuseIt) {
    open_main();
    // Label printing is turned off in the site settings file for the whole test.
    write_site_settings("[label]\nprint = no\n");
    for (const HostileText& value : test::hostile_texts()) {
        for (const bool printer : {true, false}) {
            SCOPED_TRACE(std::string(value.name) + (printer ? " as the printer" : " as the scale port"));
            boxes->shown.clear();
            // The settings file is read before each save, so a refused value can be shown to leave
            // it unchanged.
            const std::string file_before = file_or_nothing("tarnvik.conf");
            QTest::mouseClick(main->settings_button, Qt::LeftButton);
            QPointer<StationSettings> settings = main->findChildren<StationSettings*>().constLast();
            QComboBox* box = printer ? settings->printer_box : settings->port_box;
            // The value is pasted into the editable part of the printer or port combo box.
            paste_into(box->lineEdit(), value.text);
            QTest::mouseClick(settings->save_button, Qt::LeftButton);
            flush_deletes();
            // A queue name holds no quote, backslash, '#' or space and at most 127 bytes; a
            // port at most 255 bytes.
            const std::string typed = value.text.toStdString();
            // A value is accepted only if it can be stored and is_printer_setting or
            // is_port_setting accepts it. A refused value must show the matching box, leave the
            // file as it was and keep the dialog open.
            const bool accepted = value.storable && (printer ? is_printer_setting(typed) : is_port_setting(typed));
            if (!accepted) {
                testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Error",
                                                      text(printer ? "settings_bad_printer" : "settings_bad_port")}});
                EXPECT_EQ(file_or_nothing("tarnvik.conf"), file_before) << "nothing written";
                ASSERT_FALSE(settings.isNull());
                settings->close();
                flush_deletes();
                continue;
            }
            EXPECT_TRUE(boxes->shown.empty());
            // An accepted value closes the dialog and is read back unchanged from tarnvik.conf.
            EXPECT_TRUE(settings.isNull()) << "saved and closed";
            const SiteSettings stored = load_site_settings("tarnvik.conf").settings;
            EXPECT_TRUE((printer ? stored.label.printer : stored.scale.port) == value.text.toStdString())
                << "read back as saved";
            // The file is reset to printing off and the main window gets an empty scale setting,
            // so the next round starts without the value just saved.
            write_site_settings("[label]\nprint = no\n");
            main->use_scale({});
        }
    }
    // None of the settings rounds may change a stored record.
    expect_other_rows_untouched();
}

}  // namespace
}  // namespace tarnvik::station
