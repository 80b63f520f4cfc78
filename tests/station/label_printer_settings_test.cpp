#include "common/site_settings.h"
#include "station/lang_data.h"
#include "station/main_screen.h"
#include "station/printer_state_text.h"
#include "station/station_settings.h"
#include "tests/station/label_window_fixture.h"
#include "tests/support/scripted_printer.h"
#include "tests/support/zpl_decoder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarnvik::station {
namespace {

namespace fs = std::filesystem;
using printing::PrinterState;
using test::ScriptedPrinter;
using testing::write_site_settings;

// Adds settings-window helpers to the label window fixture, which supplies the working folder, the
// CUPS scheduler and the recorded message boxes in boxes.
class LabelPrinterSettingsTest : public testing::LabelWindowTest {
protected:
    // Clicks the real settings button and looks for the window among the main window's children.
    // Exactly one is expected; null is returned when none was made, so callers can stop with
    // ASSERT_FALSE. As a QPointer, the result turns null once the window is deleted, which is how
    // the tests see that a save closed it.
    QPointer<StationSettings> open_settings() {
        QTest::mouseClick(main->settings_button, Qt::LeftButton);
        const auto windows = main->findChildren<StationSettings*>();
        EXPECT_EQ(windows.size(), 1);
        return windows.isEmpty() ? nullptr : windows.constLast();
    }
    // Clears the combo box's own line edit and types into it key by key, so the printer text
    // arrives the way typing would rather than through setCurrentText.
    static void type_printer(StationSettings* window, const QString& text) {
        window->printer_box->lineEdit()->clear();
        QTest::keyClicks(window->printer_box->lineEdit(), text);
    }
    static QStringList items(const QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
        return texts;
    }
    // Gives an empty string while tarnvik.conf does not exist, so a before/after comparison works
    // even when nothing has been written yet.
    static std::string file_text() { return fs::exists("tarnvik.conf") ? testing::read_file("tarnvik.conf") : ""; }
};

// Every language case expects the same three resolutions with 300 dpi chosen, PNG at index 0, the
// same text as label and accessible name, and an empty test print result.
TEST_F(LabelPrinterSettingsTest, ResolutionFormatAndTestPrintInEachLanguage) {
    const struct {
        const char* config;
        const char* resolution;
        const char* format;
        QStringList formats;
        const char* test_print;
    } cases[] = {
        {R"({"language": "pt"})", "Resolução:", "Formato:", {"Imagem PNG", "ZPL (impressora de etiquetas)"},
         "Imprimir teste"},
        {R"({"language": "es"})", "Resolución:", "Formato:", {"Imagen PNG", "ZPL (impresora de etiquetas)"},
         "Imprimir prueba"},
        {R"({"language": "en"})", "Resolution:", "Format:", {"PNG image", "ZPL (label printer)"}, "Test print"},
    };
    // Each round writes its config before open_main and closes and deletes the main window at the
    // end, because the language is read when the main window opens.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        write_config(c.config);
        open_main();
        const QPointer<StationSettings> window = open_settings();
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(window->resolution_label->text().toStdString(), c.resolution);
        EXPECT_EQ(window->resolution_box->accessibleName().toStdString(), c.resolution);
        EXPECT_EQ(items(window->resolution_box), (QStringList{"203 dpi", "300 dpi", "600 dpi"}));
        EXPECT_EQ(window->resolution_box->currentText(), "300 dpi");
        EXPECT_EQ(window->format_label->text().toStdString(), c.format);
        EXPECT_EQ(window->format_box->accessibleName().toStdString(), c.format);
        EXPECT_EQ(items(window->format_box), c.formats);
        EXPECT_EQ(window->format_box->currentIndex(), 0);
        EXPECT_EQ(window->test_print_button->text().toStdString(), c.test_print);
        EXPECT_EQ(window->test_print_button->accessibleName().toStdString(), c.test_print);
        EXPECT_EQ(window->test_print_result->text(), "");
        main->close();
        flush_deletes();
    }
}

// Saves with 203 dpi and ZPL (index 1) and checks the file, the main window's label_settings, and
// a fresh settings window that shows the saved values again.
TEST_F(LabelPrinterSettingsTest, SaveWritesResolutionAndFormatAndTheWindowShowsThemAgain) {
    write_site_settings("[label]\nprint = no\n");
    open_main();
    QPointer<StationSettings> window = open_settings();
    ASSERT_FALSE(window.isNull());
    type_printer(window, "socket://10.0.0.20:9100");
    window->resolution_box->setCurrentIndex(window->resolution_box->findText("203 dpi"));
    window->format_box->setCurrentIndex(1);
    // A good save shows no message box and closes the settings window, so the QPointer is null
    // after flush_deletes.
    QTest::mouseClick(window->save_button, Qt::LeftButton);
    flush_deletes();
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_TRUE(window.isNull());
    // The [label] section keeps the existing print = no line and gains printer, copies, dpi and
    // format in that order, with copies at 1 since none was chosen; the following [scale] heading
    // shows the section ends there.
    EXPECT_TRUE(file_text().starts_with(
        "[label]\nprint = no\nprinter = socket://10.0.0.20:9100\ncopies = 1\ndpi = 203\nformat = zpl\n\n[scale]\n"))
        << file_text();
    EXPECT_EQ(main->label_settings.dpi, 203);
    EXPECT_EQ(main->label_settings.format, LabelFormat::zpl);
    main->close();
    flush_deletes();

    // A new main window reads tarnvik.conf afresh, so the values shown come from the file and not
    // from the first window.
    open_main();
    window = open_settings();
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window->printer_box->currentText(), "socket://10.0.0.20:9100");
    EXPECT_EQ(window->resolution_box->currentText(), "203 dpi");
    EXPECT_EQ(window->format_box->currentText(), "ZPL (label printer)");
    main->close();
    flush_deletes();
}

// Each refusal is checked twice: on Save as an error box, and on Test print as the window's result
// text; neither may change tarnvik.conf or the main window's printer.
TEST_F(LabelPrinterSettingsTest, ASocketPrinterThatCannotWorkIsRefusedWithItsReason) {
    const struct {
        const char* name;
        QString printer;
        int format;  // 0 PNG, 1 ZPL
        const char* refusal;
    } cases[] = {
        {"a port out of range", "socket://10.0.0.20:99999", 1,
         "A socket:// printer must be socket://host or socket://host:port, with a port from 1 to 65535."},
        {"a path after the host", "socket://10.0.0.20/raw", 1,
         "A socket:// printer must be socket://host or socket://host:port, with a port from 1 to 65535."},
        {"PNG to a label printer's port", "socket://10.0.0.20", 0,
         "A socket:// printer takes ZPL: choose the ZPL format."},
    };
    // Printing is on here, and the file text is kept so the end of the test can show no refused
    // save wrote anything.
    write_site_settings("[label]\nprint = yes\n");
    const std::string before = file_text();
    open_main();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes->shown.clear();
        const QPointer<StationSettings> window = open_settings();
        ASSERT_FALSE(window.isNull());
        type_printer(window, c.printer);
        window->format_box->setCurrentIndex(c.format);
        QTest::mouseClick(window->save_button, Qt::LeftButton);
        flush_deletes();
        testing::expect_boxes(boxes->shown, {{ui::BoxIcon::Error, "Error", c.refusal}});
        // A refused save keeps the window open with the typed printer, so the same window is used
        // for the test print below.
        ASSERT_FALSE(window.isNull()) << "stays open to correct the printer";

        // Test print says the same, in the window, and sends nothing.
        QSignalSpy finished(window.data(), &StationSettings::test_print_finished);
        // finished is counted right after the click with no wait, so a refused test print must end
        // at once and emit finished exactly once.
        QTest::mouseClick(window->test_print_button, Qt::LeftButton);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(window->test_print_result->text().toStdString(), c.refusal);
        window->close();
        flush_deletes();
    }
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(main->label_settings.printer, "");
}

// Each case scripts one answer in the local ScriptedPrinter and clicks Test print. The window must
// show the answer as a sentence in the config's language and show no box. It must either send a
// full label or only the status request.
TEST_F(LabelPrinterSettingsTest, TestPrintSendsASampleLabelAndShowsWhatThePrinterSays) {
    ScriptedPrinter printer;
    const std::string at = "127.0.0.1:" + std::to_string(printer.port());
    const struct {
        const char* config;
        ScriptedPrinter::Answer answer;
        std::string shown;
        bool printed;
    } cases[] = {
        {R"({"language": "en"})", ScriptedPrinter::Answer::ready,
         "The printer at " + at + " is ready. The test label was sent.", true},
        {R"({"language": "en"})", ScriptedPrinter::Answer::paper_out, "The printer reports: paper out.", false},
        {R"({"language": "pt"})", ScriptedPrinter::Answer::head_open, "A impressora informa: cabeça aberta.", false},
        {R"({"language": "es"})", ScriptedPrinter::Answer::silence, "La impresora no respondió en " + at + ".", false},
    };
    write_site_settings("[label]\nprint = no\n");
    const std::string before = file_text();
    // Each case makes exactly one connection, so wait_for_closed(++connections) waits for this
    // case's connection to end.
    int connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        write_config(c.config);
        printer.script({c.answer});
        open_main();
        const QPointer<StationSettings> window = open_settings();
        ASSERT_FALSE(window.isNull());
        type_printer(window, QString::fromStdString(printer.address()));
        // 203 dpi and ZPL are chosen so the decoded sizes below are in dots at 203 dpi.
        window->resolution_box->setCurrentIndex(window->resolution_box->findText("203 dpi"));
        window->format_box->setCurrentIndex(1);

        QSignalSpy finished(window.data(), &StationSettings::test_print_finished);
        QTest::mouseClick(window->test_print_button, Qt::LeftButton);
        // The click has returned while the printer is still being asked.
        EXPECT_FALSE(window->test_print_button->isEnabled());
        EXPECT_EQ(window->test_print_result->text(), tr_text(window->language, "settings_test_printing"));
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_EQ(window->test_print_result->text().toStdString(), c.shown);
        EXPECT_TRUE(window->test_print_button->isEnabled());
        EXPECT_TRUE(boxes->shown.empty());

        // connections().back() is this case's data, read only after the printer saw the connection
        // close so nothing more is arriving.
        ASSERT_TRUE(printer.wait_for_closed(++connections));
        const std::string received = printer.connections().back();
        if (c.printed) {
            // The three-character "~HS" status request comes first and the label starts at "^XA";
            // substr(3) drops the request so decode_zpl gets only the label. Example: 100 / 25.4 *
            // 203 = 799.2, so the width is 799 dots.
            ASSERT_TRUE(received.starts_with("~HS^XA"));
            const test::DecodedLabel label = test::decode_zpl(received.substr(3));
            EXPECT_EQ(label.print_width, 799) << "100 mm at 203 dpi";
            EXPECT_EQ(label.label_length, 479);
            EXPECT_EQ(label.copies, 1);
        } else {
            // When the answer is not ready, or there is none, only the status request is sent and
            // no label follows.
            EXPECT_EQ(received, "~HS");
        }
        main->close();
        flush_deletes();
    }
    // A test print uses the typed printer, resolution and format without saving any of them.
    EXPECT_EQ(file_text(), before) << "a test print saves nothing";
}

// Picks the second CUPS queue by name, so the job must go there and not to the default queue, as a
// PNG named etiqueta_teste.png.
TEST_F(LabelPrinterSettingsTest, TestPrintThroughCupsSendsThePng) {
    open_main();
    const QPointer<StationSettings> window = open_settings();
    ASSERT_FALSE(window.isNull());
    window->printer_box->setCurrentIndex(window->printer_box->findText(testing::kOtherQueue));
    const auto before = testing::queue_jobs(testing::kOtherQueue);
    QSignalSpy finished(window.data(), &StationSettings::test_print_finished);
    QTest::mouseClick(window->test_print_button, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(window->test_print_result->text(), "The test label was sent.");
    const auto after = testing::queue_jobs(testing::kOtherQueue);
    // queue_jobs lists all of the queue's jobs sorted by id, so one more entry shows the test
    // print made exactly one job.
    ASSERT_EQ(after.size(), before.size() + 1);
    const test::JobAttributes job = testing::scheduler().finished_job(after.back());
    EXPECT_EQ(job.document_format, "image/png");
    EXPECT_EQ(job.name, "etiqueta_teste.png");
    main->close();
    flush_deletes();
}

// For one address, checks a sentence per printer state in three languages, that the English text
// matches english_sentence, and that every state has a short name in each language.
TEST(PrinterStateText, ASentencePerStateInEachLanguage) {
    const std::string at = "10.0.0.20:9100";
    const struct {
        PrinterState state;
        const char* en;
        const char* pt;
        const char* es;
        const char* en_name;
    } cases[] = {
        {PrinterState::ready, "The printer at 10.0.0.20:9100 is ready.", "A impressora em 10.0.0.20:9100 está pronta.",
         "La impresora en 10.0.0.20:9100 está lista.", "ready"},
        {PrinterState::paper_out, "The printer reports: paper out.", "A impressora informa: sem papel.",
         "La impresora informa: sin papel.", "paper out"},
        {PrinterState::head_open, "The printer reports: head open.", "A impressora informa: cabeça aberta.",
         "La impresora informa: cabezal abierto.", "head open"},
        {PrinterState::ribbon_out, "The printer reports: ribbon out.", "A impressora informa: sem fita.",
         "La impresora informa: sin cinta.", "ribbon out"},
        {PrinterState::paused, "The printer reports: paused.", "A impressora informa: em pausa.",
         "La impresora informa: en pausa.", "paused"},
        {PrinterState::buffer_full, "The printer reports: buffer full.",
         "A impressora informa: memória de recepção cheia.", "La impresora informa: memoria de recepción llena.",
         "buffer full"},
        {PrinterState::no_answer, "The printer did not answer at 10.0.0.20:9100.",
         "A impressora não respondeu em 10.0.0.20:9100.", "La impresora no respondió en 10.0.0.20:9100.",
         "no answer"},
        {PrinterState::unreachable, "The printer cannot be reached at 10.0.0.20:9100.",
         "Não foi possível alcançar a impressora em 10.0.0.20:9100.",
         "No se puede alcanzar la impresora en 10.0.0.20:9100.", "not reachable"},
        {PrinterState::bad_answer, "The printer at 10.0.0.20:9100 gave an answer that is not a label printer's status.",
         "A impressora em 10.0.0.20:9100 deu uma resposta que não é o estado de uma impressora de etiquetas.",
         "La impresora en 10.0.0.20:9100 dio una respuesta que no es el estado de una impresora de etiquetas.",
         "unknown answer"},
    };
    for (const auto& c : cases) {
        const printing::PrinterReport report{c.state, at};
        EXPECT_EQ(printer_state_text("en", report).toStdString(), c.en);
        EXPECT_EQ(printer_state_text("pt", report).toStdString(), c.pt);
        EXPECT_EQ(printer_state_text("es", report).toStdString(), c.es);
        EXPECT_EQ(printer_state_text("en", report).toStdString(), printing::english_sentence(report))
            << "the log and the window say the same";
        EXPECT_EQ(printer_state_name("en", c.state).toStdString(), c.en_name);
        // Only the English names are compared word for word; for pt and es any non-empty name
        // passes.
        EXPECT_FALSE(printer_state_name("pt", c.state).isEmpty());
        EXPECT_FALSE(printer_state_name("es", c.state).isEmpty());
    }
}

// The waiting line uses the singular for one label and the plural otherwise, e.g. 1 gives "1 label
// waiting" and 3 gives "3 labels waiting".
TEST(PrinterStateText, WaitingLineAndOutcomes) {
    EXPECT_EQ(printer_waiting_text("en", PrinterState::paper_out, 1).toStdString(), "Printer: paper out, 1 label waiting");
    EXPECT_EQ(printer_waiting_text("en", PrinterState::paper_out, 3).toStdString(),
              "Printer: paper out, 3 labels waiting");
    EXPECT_EQ(printer_waiting_text("pt", PrinterState::head_open, 2).toStdString(),
              "Impressora: cabeça aberta, 2 etiquetas aguardando");
    EXPECT_EQ(printer_waiting_text("es", PrinterState::no_answer, 1).toStdString(),
              "Impresora: sin respuesta, 1 etiqueta en espera");

    // A PrintOutcome left as constructed gives an empty text, so a finished print shows nothing.
    printing::PrintOutcome printed;
    EXPECT_EQ(print_outcome_text("en", printed), "");
    printing::PrintOutcome waiting;
    // A not_ready outcome gives the same sentence printer_state_text gives for its report, here in
    // Spanish.
    waiting.kind = printing::PrintOutcome::Kind::not_ready;
    waiting.printer = {PrinterState::paper_out, "10.0.0.20:9100"};
    EXPECT_EQ(print_outcome_text("es", waiting).toStdString(), "La impresora informa: sin papel.");
    printing::PrintOutcome failed;
    // A failed outcome puts its failure text after a fixed lead-in.
    failed.kind = printing::PrintOutcome::Kind::failed;
    failed.failure = "There is no printer named Caixas.";
    EXPECT_EQ(print_outcome_text("en", failed).toStdString(),
              "The label could not be printed: There is no printer named Caixas.");
}

}  // namespace
}  // namespace tarnvik::station
