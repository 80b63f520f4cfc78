/*
 * Drives the station's Reprint path through the main window. With a row selected, the label is
 * made again straight away; with none, a Reprint window asks for a record id. Each test checks
 * what the reprint must keep: the QR text (address prefix plus the record's token), the label
 * bytes drawn from the record's own values, no new row, and error boxes that leave the window open
 * for another try. The fixture clock is moved to kLater so that a reprint's file name differs from
 * the original's while its contents do not. Printing, font failure and translated texts are
 * covered too.
 */
#include "common/label/font.h"
#include "common/label/label.h"
#include "common/label/qr_code.h"
#include "station/main_screen.h"
#include "station/reprint.h"
#include "station/weighing.h"
#include "tests/station/label_window_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace tarnvik::station {
namespace {

namespace fs = std::filesystem;
using testing::scheduler;
using testing::write_site_settings;
using ui::BoxIcon;

// A moment after testing::kToday. Label file names carry the moment of drawing, so a reprint at
// kLater writes a second file beside the original.
constexpr LocalDateTime kLater{2026, 3, 9, 8, 15, 0};

class ReprintTest : public testing::LabelWindowTest {
protected:
    // With no row selected: Reprint opens the window, the id is typed and Print pressed.
    QPointer<Reprint> reprint_by_id(const QString& id_text) {
        // Counting the windows before the click lets the helper pick out the one new Reprint
        // window even when older ones still exist.
        const auto before = main->findChildren<Reprint*>().size();
        QTest::mouseClick(main->reprint_button, Qt::LeftButton);
        const auto windows = main->findChildren<Reprint*>();
        EXPECT_EQ(windows.size(), before + 1) << "the Reprint window opened";
        // Returning null here keeps the caller from touching a window that never opened; the
        // failed expectation has already been recorded.
        if (windows.size() != before + 1) return nullptr;
        // The QPointer turns null once the window is deleted, which the tests use to tell a window
        // closed after success from one that stayed after a refusal.
        QPointer<Reprint> window = windows.constLast();
        EXPECT_TRUE(window->isVisible());
        QTest::keyClicks(window->id_entry, id_text);
        // Standard output is captured around Print because the main window reports the made label,
        // or the drawing error, on std::cout.
        test::CapturedStream out(std::cout);
        QTest::mouseClick(window->print_button, Qt::LeftButton);
        printed = out.text();
        // Pending deletions are carried out before returning, so a closed window is really gone
        // and the returned pointer reads null.
        flush_deletes();
        return window;
    }
};

TEST_F(ReprintTest, TheSelectedRowsLabelIsMadeAgainWithTheSameQrAndNoNewRecord) {
    add_batch("lote-a", std::string("Brown sugar"));
    open_main();
    send("lote-a", "3", "7.25");
    ASSERT_TRUE(boxes->shown.empty());
    const auto records = stored_records();
    ASSERT_EQ(records.size(), 1u);
    // Column 6 of a stored record holds its verification token, and column 0 its id, which is used
    // below to select the row.
    const std::string token = records[0][6];
    const std::string original = label_file_name(token, testing::kToday);
    ASSERT_EQ(label_files(), std::vector<std::string>{original});

    // Only the clock moves, so the reprint's file name changes but nothing drawn on the label
    // should.
    clock->set(kLater);
    select_row(std::stoll(records[0][0]));
    test::CapturedStream out(std::cout);
    QTest::mouseClick(main->reprint_button, Qt::LeftButton);
    printed = out.text();

    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_TRUE(main->findChildren<Reprint*>().isEmpty()) << "no window asks for an id";
    const std::string reprinted = label_file_name(token, kLater);
    EXPECT_EQ(label_files(), (std::vector<std::string>{original, reprinted}));
    const std::string address = testing::kAddressPrefix + token;
    EXPECT_EQ(testing::qr_text(reprinted), address);
    EXPECT_EQ(testing::qr_text(original), address);
    // A byte-for-byte match shows that the label came from the stored record, not from the current
    // form or date.
    EXPECT_TRUE(testing::read_file(reprinted) == testing::read_file(original))
        << "the record's own date, batch and weight, not the day of the reprint";
    // The console line names the new file and the full QR address.
    EXPECT_EQ(printed, "Etiqueta gerada: " + reprinted + " (URL no QR: " + address + ")\n");
    EXPECT_EQ(stored_records(), records) << "Reprint stores nothing";
    EXPECT_EQ(main->label_file_name->text().toStdString(), reprinted);
    EXPECT_FALSE(main->label_preview->pixmap().isNull());
}

TEST_F(ReprintTest, TheQrPointsAtThePublicAddressOfTheSettingsFile) {
    // 120 characters make the address long enough that the QR symbol needs a larger version to
    // hold it.
    const std::string long_path(120, 'p');
    const std::pair<std::string, std::string> cases[] = {
        {"https://verify.example.com/scan", "https://verify.example.com/scan"},
        {"https://verify.example.com/scan/", "https://verify.example.com/scan"},  // the trailing "/" goes
        {"http://10.0.0.7:8080", "http://10.0.0.7:8080"},
        // A long address still fits: the symbol grows a version.
        {"https://verify.example.com/" + long_path, "https://verify.example.com/" + long_path},
    };
    add_batch("lote-a", std::string("Brown sugar"));
    for (const auto& [setting, prefix] : cases) {
        SCOPED_TRACE(setting);
        // Rows are cleared for each case so that exactly one record exists; the batch added once
        // above is kept.
        database->execute("DELETE FROM requests");
        write_site_settings("[verification]\npublic_url = " + setting + "\n");
        open_main();
        send("lote-a", "3", "7.25");
        ASSERT_TRUE(boxes->shown.empty());
        const auto records = stored_records();
        ASSERT_EQ(records.size(), 1u);
        const std::string token = records[0][6];
        const std::string file = label_file_name(token, testing::kToday);
        // The address is the setting without its trailing "/", then "/request/", then the token.
        EXPECT_EQ(testing::qr_text(file), prefix + "/request/" + token);

        clock->set(kLater);
        select_row(std::stoll(records[0][0]));
        QTest::mouseClick(main->reprint_button, Qt::LeftButton);
        EXPECT_EQ(testing::qr_text(label_file_name(token, kLater)), prefix + "/request/" + token) << "reprinted";
        // The clock goes back and the window is closed, so the next case starts fresh and its
        // first file is named for kToday again.
        clock->set(testing::kToday);
        main->close();
        flush_deletes();
    }
}

// Each record is reprinted by id and its label is compared with one drawn directly from the same
// values. The product shows the batch in capitals ("açúcar 2" becomes "AÇÚCAR 2"), and the ISO
// date becomes day/month/year ("2026-03-01" becomes "01/03/2026"). One token has the UUID form and
// one does not, and both must work.
TEST_F(ReprintTest, AStoredRecordIsDrawnFromItsOwnValues) {
    const struct {
        std::string batch;
        std::string weight;
        std::string date;
        std::string token;
        std::string product;  // as the label shows it
        std::string packing_date;
    } cases[] = {
        {"lote-a", "7.25", "2026-03-01", "0b6f7c1e-2a4d-4e9b-b6c2-91d0e5a7f348", "LOTE-A", "01/03/2026"},
        {"açúcar 2", "12", "2025-12-31", "legacy-token-without-uuid-form", "AÇÚCAR 2", "31/12/2025"},
    };
    open_main();
    clock->set(kLater);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.batch);
        const long long id = add_record(std::string("op 2"), c.batch, c.weight, 4, c.date, c.token);
        const auto records = stored_records();

        const QPointer<Reprint> window = reprint_by_id(QString::number(id));
        EXPECT_TRUE(window.isNull()) << "closed once the label is made";
        EXPECT_TRUE(boxes->shown.empty());
        const std::string file = label_file_name(c.token, kLater);
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(main->label_file_name->text().toStdString(), file);
        EXPECT_EQ(stored_records(), records);

        const std::string address = testing::kAddressPrefix + c.token;
        EXPECT_EQ(testing::qr_text(file), address);
        const std::string written = testing::read_file(file);
        // The expected label is drawn in another working directory, so its file cannot overwrite
        // or be mistaken for the one the reprint wrote.
        const test::TemporaryWorkdir elsewhere;
        const std::string expected = label::generate_label_png(c.product, c.weight, c.packing_date, PRODUCER,
                                                               label::encode_qr(address), c.token, address);
        EXPECT_TRUE(testing::read_file(expected) == written) << "the label differs from the record's";
    }
}

TEST_F(ReprintTest, AnIdThatNamesNoRecordIsRefusedAndTheWindowStays) {
    add_record(std::string("op 2"), "B1", "1", 1, std::string(testing::kTodayIso), "tok-1");
    // An older row without a token: its label would point nowhere.
    const auto tokenless = database->execute(
        "INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (NULL, 'op', 'B1', '1', 1, "
        "'2026-03-05')").insert_id;
    const std::string tokenless_id = std::to_string(tokenless);
    const std::string tokenless_text =
        "Record " + tokenless_id + " has no verification token; its label cannot be made again.";
    // The refusals cover a tokenless row, an unknown id, a negative id (treated as not found),
    // text that is not a whole number, and an empty entry.
    const std::pair<const char*, const char*> cases[] = {
        {tokenless_id.c_str(), tokenless_text.c_str()},
        {"999", "Record 999 was not found."},
        {"-5", "Record -5 was not found."},
        {"12a", "'12a' is not a whole number"},
        {"7.", "'7.' is not a whole number"},
        {"", "no id was typed"},
    };
    open_main();
    const auto records = stored_records();
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        boxes->shown.clear();
        const QPointer<Reprint> window = reprint_by_id(text);
        testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Error", message}});
        ASSERT_FALSE(window.isNull());
        EXPECT_TRUE(window->isVisible());
        // The typed id stays in the entry so that the operator can correct it.
        EXPECT_EQ(window->id_entry->text().toStdString(), text);
        window->close();
        flush_deletes();
    }
    // Across every refusal no label file was written, the main window names no label and the rows
    // are unchanged.
    EXPECT_TRUE(label_files().empty());
    EXPECT_TRUE(main->label_file_name->text().isEmpty());
    EXPECT_EQ(stored_records(), records);
}

TEST_F(ReprintTest, AReprintIsPrintedWhenPrintingIsOn) {
    // These settings turn printing on with three copies; the job attributes checked below come
    // from the test scheduler.
    write_site_settings("[label]\nprint = yes\ncopies = 3\n");
    const long long id = add_record(std::string("op 2"), "B1", "2.5", 1, std::string("2026-03-04"), "tok-print");
    open_main();
    QSignalSpy finished(main, &MainScreen::print_finished);
    // The job ids known before the reprint let jobs_since return only the job that the reprint
    // sent.
    const auto before = scheduler().job_ids();

    reprint_by_id(QString::number(id));
    // Printing ends after the click returns, so the test waits for print_finished before reading
    // the job.
    ASSERT_TRUE(wait_for_prints(finished));
    EXPECT_TRUE(boxes->shown.empty());
    const std::string file = label_file_name("tok-print", testing::kToday);
    const auto jobs = jobs_since(before);
    ASSERT_EQ(jobs.size(), 1u);
    const test::JobAttributes job = scheduler().finished_job(jobs[0]);
    EXPECT_EQ(job.state, "completed");
    EXPECT_EQ(job.name, file);
    EXPECT_EQ(job.copies, 3);
    EXPECT_EQ(job.media, "Custom.100x60mm");
    EXPECT_EQ(job.print_scaling, "none");
    // The spooled bytes must be the label file itself.
    EXPECT_TRUE(scheduler().spooled_document(jobs[0]) == testing::read_file(file));
}

TEST_F(ReprintTest, AReprintThatCannotDrawTheLabelSaysSoOverItsWindow) {
    const long long id = add_record(std::string("op 2"), "B1", "2.5", 1, std::string(testing::kTodayIso), "tok-1");
    open_main();
    // Removing the bold font file and clearing the font folders leaves nothing to draw with. The
    // folders are restored right after the reprint so that later tests can draw.
    fs::remove("arialbd.ttf");
    const auto folders = label::set_font_folders({});
    const QPointer<Reprint> window = reprint_by_id(QString::number(id));
    label::set_font_folders(folders);

    const std::string prefix = "Erro ao gerar etiqueta: ";
    ASSERT_EQ(printed.rfind(prefix, 0), 0u) << printed;
    // The reason is the rest of the console line, without its trailing newline; the box must show
    // the same reason.
    const std::string reason = printed.substr(prefix.size(), printed.size() - prefix.size() - 1);
    testing::expect_boxes(boxes->shown, {{BoxIcon::Warning, "Label",
                                          QString::fromStdString("The label could not be made: " + reason)}});
    ASSERT_FALSE(window.isNull()) << "the window stays for another try";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(label_files().empty());
}

TEST_F(ReprintTest, TextsFollowTheLanguageAndNameTheControls) {
    const struct {
        const char* config;
        const char* reprint;
        const char* settings;
        const char* preview;
        const char* record_id;
        const char* print;
        const char* not_found;
    } cases[] = {
        {R"({"language": "pt"})", "Reimprimir", "Configurações", "Pré-visualização da etiqueta", "ID do registro:",
         "Imprimir", "O registro 999 não foi encontrado."},
        {R"({"language": "es"})", "Reimprimir", "Configuración", "Vista previa de la etiqueta", "ID del registro:",
         "Imprimir", "No se encontró el registro 999."},
        {R"({"language": "en"})", "Reprint", "Settings", "Label preview", "Record id:", "Print",
         "Record 999 was not found."},
    };
    // For each language, the button texts and accessible names must match, and so must the
    // not-found box.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        write_config(c.config);
        open_main();
        EXPECT_EQ(main->reprint_button->text().toStdString(), c.reprint);
        EXPECT_EQ(main->reprint_button->accessibleName().toStdString(), c.reprint);
        EXPECT_EQ(main->settings_button->text().toStdString(), c.settings);
        EXPECT_EQ(main->settings_button->accessibleName().toStdString(), c.settings);
        EXPECT_EQ(main->label_preview->accessibleName().toStdString(), c.preview);

        boxes->shown.clear();
        const QPointer<Reprint> window = reprint_by_id("999");
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(window->windowTitle().toStdString(), c.reprint);
        EXPECT_EQ(window->text->text().toStdString(), c.record_id);
        EXPECT_EQ(window->id_entry->accessibleName().toStdString(), c.record_id);
        EXPECT_EQ(window->print_button->text().toStdString(), c.print);
        EXPECT_EQ(window->print_button->accessibleName().toStdString(), c.print);
        // The window has a fixed 650 by 100 size, since its minimum and maximum sizes are equal.
        EXPECT_EQ(window->size(), QSize(650, 100));
        EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "a fixed size, like Delete's";
        testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Error", c.not_found}});
        main->close();
        flush_deletes();
    }
}

}  // namespace
}  // namespace tarnvik::station
