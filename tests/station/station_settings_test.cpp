/*
 * Drives the station's settings window through the main screen's settings button, and checks what
 * it shows, what Save writes to tarnvik.conf and what the main window then prints with. Each case
 * starts by removing or rewriting tarnvik.conf, opens the main window and opens the settings
 * window from its button. It then acts on the controls with QTest, closes the main window and
 * flushes deferred deletes, so the next case begins with a fresh window. A QPointer to the
 * settings window shows whether Save or Cancel destroyed it. Error and warning boxes are recorded
 * in the fixture's boxes list, which each case expects to be empty or checks by icon, title and
 * text.
 */
#include "common/site_settings.h"
#include "common/ui/startup.h"
#include "station/lang_data.h"
#include "station/main_screen.h"
#include "station/station_settings.h"
#include "tests/station/label_window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace tarnvik::station {
namespace {

namespace fs = std::filesystem;
using testing::scheduler;
using testing::write_site_settings;
using ui::BoxIcon;

// Another section, comments, an unknown key and loose spacing, all to be kept as they are.
const std::string kSiteFile =
    "# Bench 3, packing line\n"
    "[site]\n"
    "name=Bench 3\n"
    "\n"
    "[label]\n"
    "; printing at this bench\n"
    "print   =   no\n"
    "colour = red\n";

// Reports a missing file as nullopt rather than reading it, so comparing with an earlier result
// also checks that an absent file stays absent.
std::optional<std::string> file_text(const char* name) {
    if (!fs::exists(name)) return std::nullopt;
    return testing::read_file(name);
}

// Helpers that reach the settings window the way a user does; each assumes open_main has run, so
// main is set.
class StationSettingsTest : public testing::LabelWindowTest {
protected:
    // Clicks the settings button and finds the window among main's children, so a window left open
    // by an earlier click would break the count of one. Returns null when none is found, so
    // callers can ASSERT before using it.
    QPointer<StationSettings> open_settings() {
        QTest::mouseClick(main->settings_button, Qt::LeftButton);
        const auto windows = main->findChildren<StationSettings*>();
        EXPECT_EQ(windows.size(), 1);
        return windows.isEmpty() ? nullptr : windows.constLast();
    }
    // Collects the items in order, so the whole list, default item first, can be compared at once.
    static QStringList printer_items(const QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
        return items;
    }
    // Clears the edit text first, so the typed text replaces the printer the box already shows
    // rather than joining it.
    static void type_printer(StationSettings* window, const QString& text) {
        window->printer_box->lineEdit()->clear();
        QTest::keyClicks(window->printer_box->lineEdit(), text);
    }
};

// The file as expected, then at most whole sections that other parts of the window add at its end.
void expect_site_file(const std::string& expected, const std::string& line_ending) {
    const auto text = file_text("tarnvik.conf");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->substr(0, expected.size()), expected);
    // std::min keeps substr from throwing when the file is shorter than expected; the prefix check
    // above has already failed in that case.
    const std::string rest = text->substr(std::min(expected.size(), text->size()));
    // rfind at position 0 tests whether rest starts with a line ending and then a section header.
    // Anything added must therefore open a new section, using the file's own line endings.
    EXPECT_TRUE(rest.empty() || rest.rfind(line_ending + "[", 0) == 0) << "added after the label keys: " << rest;
    // Equal first and last positions mean Save edited the existing [label] section instead of
    // appending a second one.
    EXPECT_EQ(text->find("[label]"), text->rfind("[label]")) << "one [label] section";
}

// Compares the three fields the window edits one by one, so a failure names the field.
void expect_label_settings(const LabelSettings& actual, const LabelSettings& expected) {
    EXPECT_EQ(actual.print, expected.print);
    EXPECT_EQ(actual.printer, expected.printer);
    EXPECT_EQ(actual.copies, expected.copies);
}

TEST_F(StationSettingsTest, OpensFromTheButtonRowWithTheWindowsCurrentValues) {
    // Each case gives the file to start from, an optional change to main's label_settings made
    // after main opened, and what the three controls must then show.
    const struct {
        const char* name;
        const char* file;                          // nullptr: no tarnvik.conf
        std::optional<LabelSettings> set_in_window;  // changed after the main window opened
        bool print;
        QString printer_text;
        int copies;
    } cases[] = {
        {"no settings file", nullptr, std::nullopt, false, "(default printer)", 1},
        {"a queue", "[label]\nprint = yes\nprinter = Caixas\ncopies = 4\n", std::nullopt, true, "Caixas", 4},
        {"an address", "[label]\nprinter = ipp://printer.lan/ipp/print\n", std::nullopt, false,
         "ipp://printer.lan/ipp/print", 1},
        {"saved since the window opened", "[label]\nprint = no\n", LabelSettings{true, "Etiquetas", 10}, true,
         "Etiquetas", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("tarnvik.conf");
        if (c.file) write_site_settings(c.file);
        open_main();
        // Assigning after open_main checks that the window reads main's current settings, not the
        // file. In the last case the file says print = no, yet the window must show print checked
        // and 10 copies.
        if (c.set_in_window) main->label_settings = *c.set_in_window;
        const QPointer<StationSettings> window = open_settings();
        ASSERT_FALSE(window.isNull());
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->isWindow());
        EXPECT_EQ(window->print_check->isChecked(), c.print);
        // With no printer set, the box shows its default item. A queue name or an ipp address from
        // the file shows as its text.
        EXPECT_EQ(window->printer_box->currentText(), c.printer_text);
        EXPECT_EQ(window->copies_box->value(), c.copies);
        // The range 1 to 10 matches the message the start-up check gives for copies out of range.
        EXPECT_EQ(window->copies_box->minimum(), 1);
        EXPECT_EQ(window->copies_box->maximum(), 10);
        // Every case expects the same three items, so an address from the file becomes the edit
        // text without being added to the list.
        EXPECT_EQ(printer_items(window->printer_box), (QStringList{"(default printer)", "Caixas", "Etiquetas"}))
            << "the scheduler's queues after the default";
        EXPECT_TRUE(window->printer_box->isEditable()) << "an address can be typed";
        // Opening the window alone must raise no box.
        EXPECT_TRUE(boxes->shown.empty());
        // Closing main and flushing deletes lets the next case open a new main window and find
        // exactly one settings window in it.
        main->close();
        flush_deletes();
    }
}

TEST_F(StationSettingsTest, SaveWritesTheLabelKeysKeepsTheRestAndTheWindowPrintsWithThem) {
    // after is the whole expected file. In the first case only print's value changes in place,
    // keeping its spacing, the comment and the unknown key, while printer and copies are appended
    // after the section's last line. In the second case the existing keys change in place with
    // CRLF kept, print is appended, and the default item saves as an empty printer.
    const struct {
        const char* name;
        std::string before;
        bool print;
        std::optional<QString> choose;  // an item of the list
        std::optional<QString> type;    // a text typed over it
        int copies;
        std::string after;
        LabelSettings saved;
        // The scheduler queue the printed job must be found on; the default item must lead to
        // testing::kQueue.
        const char* queue;
    } cases[] = {
        {"a queue from the list", kSiteFile, true, QString("Caixas"), std::nullopt, 2,
         "# Bench 3, packing line\n"
         "[site]\n"
         "name=Bench 3\n"
         "\n"
         "[label]\n"
         "; printing at this bench\n"
         "print   =   yes\n"
         "colour = red\n"
         "printer = Caixas\n"
         "copies = 2\n",
         {true, "Caixas", 2}, testing::kOtherQueue},
        {"back to the default printer, CRLF kept", "[label]\r\nprinter = Caixas\r\ncopies = 4\r\n", true,
         QString("(default printer)"), std::nullopt, 1,
         "[label]\r\nprinter = \r\ncopies = 1\r\nprint = yes\r\n", {true, "", 1}, testing::kQueue},
        {"a typed address", "", true, std::nullopt,
         QString::fromStdString(scheduler().printer_address(testing::kOtherQueue)), 3,
         "[label]\nprint = yes\nprinter = " + scheduler().printer_address(testing::kOtherQueue) + "\ncopies = 3\n",
         {true, scheduler().printer_address(testing::kOtherQueue), 3}, testing::kOtherQueue},
    };
    // A new minute per case, so no two cases print at the same clock time.
    int minute = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("tarnvik.conf");
        // An empty before means no file at all, so the third case checks that Save creates one
        // holding only the label section.
        if (!c.before.empty()) write_site_settings(c.before);
        open_main();
        const QPointer<StationSettings> window = open_settings();
        ASSERT_FALSE(window.isNull());
        window->print_check->setChecked(c.print);
        // findText locates the item by its text; choosing the default item this way is what yields
        // the empty printer.
        if (c.choose) window->printer_box->setCurrentIndex(window->printer_box->findText(*c.choose));
        if (c.type) type_printer(window, *c.type);
        window->copies_box->setValue(c.copies);
        QTest::mouseClick(window->save_button, Qt::LeftButton);
        flush_deletes();

        EXPECT_TRUE(boxes->shown.empty());
        // The QPointer becomes null once the window has deleted itself after a valid Save, which
        // flush_deletes lets happen.
        EXPECT_TRUE(window.isNull()) << "closed after saving";
        // The line ending expected after the label keys follows the case's own file: CRLF when the
        // expected text holds any carriage return.
        expect_site_file(c.after, c.after.find('\r') == std::string::npos ? "\n" : "\r\n");
        expect_label_settings(main->label_settings, c.saved);
        // Reloading from disk checks that what was written parses back to the values main now
        // holds.
        expect_label_settings(load_site_settings().settings.label, c.saved);

        clock->set({2026, 3, 5, 11, ++minute, 0});
        QSignalSpy finished(main, &MainScreen::print_finished);
        // The job ids taken before sending let jobs_since pick out the one job this label caused.
        const auto before = scheduler().job_ids();
        send("B1", "1", "2.5");
        ASSERT_TRUE(wait_for_prints(finished));
        EXPECT_TRUE(boxes->shown.empty());
        const auto jobs = jobs_since(before);
        ASSERT_EQ(jobs.size(), 1u);
        // finished_job polls until the job reaches a final state, so its state and copies are
        // settled when checked.
        const test::JobAttributes job = scheduler().finished_job(jobs[0]);
        EXPECT_EQ(job.state, "completed");
        // The saved copies arrive as the copies attribute of a single job, not as repeated jobs.
        EXPECT_EQ(job.copies, c.copies);
        const auto on_queue = testing::queue_jobs(c.queue);
        // The job must be listed on the queue the printer setting led to, which tells a typed
        // address apart from the default queue.
        EXPECT_NE(std::find(on_queue.begin(), on_queue.end(), jobs[0]), on_queue.end()) << "not on " << c.queue;
        main->close();
        flush_deletes();
    }
}

TEST_F(StationSettingsTest, CancelAndAPrinterTextThatIsNoNameWriteNothing) {
    const struct {
        const char* name;
        QString printer;
        bool cancel;                   // else Save
        const char* refusal;           // the error box; nullptr: none
    } cases[] = {
        {"cancel", "Caixas", true, nullptr},
        {"a name with a space", "bad name", false,
         "The printer must be a printer name or an ipp:// or ipps:// address."},
        {"a name with two slashes", "Caixas/2/3", false,
         "The printer must be a printer name or an ipp:// or ipps:// address."},
        {"an address with a space", "ipp://printer.lan/ipp/print now", false,
         "The printer must be a printer name or an ipp:// or ipps:// address."},
    };
    // Every case runs with kSiteFile present and again with no file, so a refused or cancelled
    // edit must neither change the file nor create one.
    for (const bool with_file : {true, false}) {
        fs::remove("tarnvik.conf");
        if (with_file) write_site_settings(kSiteFile);
        // before is nullopt when no file exists; file_text gives nullopt again only if no file was
        // created.
        const auto before = file_text("tarnvik.conf");
        open_main();
        // Taken once per file mode and compared after every case, so a case that wrongly saved
        // also fails the cases after it.
        const LabelSettings current = main->label_settings;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_file ? ", with a file" : ", without a file"));
            // Cleared per case so that expect_boxes sees only this case's box.
            boxes->shown.clear();
            const QPointer<StationSettings> window = open_settings();
            ASSERT_FALSE(window.isNull());
            // All three controls are changed, so any write would show in the file.
            window->print_check->setChecked(true);
            type_printer(window, c.printer);
            window->copies_box->setValue(5);
            QTest::mouseClick(c.cancel ? window->cancel_button : window->save_button, Qt::LeftButton);
            flush_deletes();

            if (c.refusal) {
                testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Error", c.refusal}});
                ASSERT_FALSE(window.isNull()) << "stays open to correct the printer";
                EXPECT_TRUE(window->isVisible());
                EXPECT_EQ(window->printer_box->currentText(), c.printer);
                window->close();
                flush_deletes();
            } else {
                EXPECT_TRUE(boxes->shown.empty());
                EXPECT_TRUE(window.isNull());
            }
            EXPECT_EQ(file_text("tarnvik.conf"), before);
            expect_label_settings(main->label_settings, current);
        }
        main->close();
        flush_deletes();
    }
}

// For each language, the title, group, labels, buttons and default item follow that language, and
// each control's accessible name equals its visible label.
TEST_F(StationSettingsTest, TextsFollowTheLanguageAndNameTheControls) {
    const struct {
        const char* config;
        const char* title;
        const char* group;
        const char* print;
        const char* printer;
        const char* default_printer;
        const char* copies;
        const char* save;
        const char* cancel;
    } cases[] = {
        {R"({"language": "pt"})", "Configurações", "Etiqueta", "Imprimir cada etiqueta", "Impressora:",
         "(impressora padrão)", "Cópias:", "Salvar", "Cancelar"},
        {R"({"language": "es"})", "Configuración", "Etiqueta", "Imprimir cada etiqueta", "Impresora:",
         "(impresora predeterminada)", "Copias:", "Guardar", "Cancelar"},
        {R"({"language": "en"})", "Settings", "Label", "Print each label", "Printer:", "(default printer)",
         "Copies:", "Save", "Cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        write_config(c.config);
        open_main();
        // A queue is set first, so choosing item 0 below is a real change, and the empty printer
        // after Save comes from the translated default item.
        main->label_settings.printer = testing::kOtherQueue;
        const QPointer<StationSettings> window = open_settings();
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(window->windowTitle().toStdString(), c.title);
        EXPECT_EQ(window->label_group->title().toStdString(), c.group);
        EXPECT_EQ(window->print_check->text().toStdString(), c.print);
        EXPECT_EQ(window->print_check->accessibleName().toStdString(), c.print);
        EXPECT_EQ(window->printer_label->text().toStdString(), c.printer);
        EXPECT_EQ(window->printer_box->accessibleName().toStdString(), c.printer);
        EXPECT_EQ(window->printer_box->itemText(0).toStdString(), c.default_printer);
        EXPECT_EQ(window->copies_label->text().toStdString(), c.copies);
        EXPECT_EQ(window->copies_box->accessibleName().toStdString(), c.copies);
        EXPECT_EQ(window->save_button->text().toStdString(), c.save);
        EXPECT_EQ(window->save_button->accessibleName().toStdString(), c.save);
        EXPECT_EQ(window->cancel_button->text().toStdString(), c.cancel);
        EXPECT_EQ(window->cancel_button->accessibleName().toStdString(), c.cancel);

        // The default printer's item in any language saves as the default.
        window->printer_box->setCurrentIndex(0);
        QTest::mouseClick(window->save_button, Qt::LeftButton);
        EXPECT_TRUE(boxes->shown.empty());
        EXPECT_EQ(main->label_settings.printer, "");
        main->close();
        flush_deletes();
    }
}

// Feeds each file to load_site_settings and the start-up reporter. Every problem is expected on
// its own line on standard error, and all of them together in one warning box. The main window
// must then fall back to defaults only for the bad values.
TEST_F(StationSettingsTest, StartUpNamesEveryBadValueInOneBoxAndGoesOnWithTheDefaults) {
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> problems;
        LabelSettings used;
    } cases[] = {
        {"copies out of range", "# bench 3\n[label]\nprint = yes\ncopies = 11\n",
         {"tarnvik.conf line 4: copies must be a whole number from 1 to 10"},
         {true, "", 1}},
        {"two bad values",
         "[label]\nprint = maybe\nprinter = Caixas\ncopies = two\n",
         {"tarnvik.conf line 2: print must be yes or no",
          "tarnvik.conf line 4: copies must be a whole number from 1 to 10"},
         {false, "Caixas", 1}},
        {"nothing wrong", "[label]\nprint = yes\ncopies = 10\n", {}, {true, "", 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_site_settings(c.file);
        boxes->shown.clear();
        test::CapturedStream errors(std::cerr);
        // The title key is looked up in English, which is why the expected box title is Settings.
        ui::report_setting_problems(load_site_settings().problems, tr_text("en", "site_settings_title"));

        std::string lines;
        QStringList box_lines;
        for (const auto& problem : c.problems) {
            lines += problem + "\n";
            box_lines << QString::fromStdString(problem);
        }
        // One line per problem, each ending in a newline; nothing at all when the file has no
        // problem.
        EXPECT_EQ(errors.text(), lines);
        // A file with nothing wrong must show no box at all, not an empty one.
        if (c.problems.empty())
            EXPECT_TRUE(boxes->shown.empty());
        else
            testing::expect_boxes(boxes->shown, {{BoxIcon::Warning, "Settings", box_lines.join('\n')}});

        open_main();
        // Bad values fall back to their defaults while good ones in the same section are kept. In
        // the second case, print = maybe gives false, copies = two gives 1 and the printer stays.
        expect_label_settings(main->label_settings, c.used);
        main->close();
        flush_deletes();
    }
}

}  // namespace
}  // namespace tarnvik::station
