// A label printer that is not ready, seen from the main window: the labels wait in the
// station's print queue, in order, the window says so, and they print once it is ready.
#include "station/main_screen.h"
#include "common/printing/label_printer.h"
#include "tests/station/station_fixture.h"
#include "tests/support/scripted_printer.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnvik::station {
namespace {

using Answer = test::ScriptedPrinter::Answer;
using ui::BoxIcon;

// The file the last Send named on standard output.
std::string label_file_of(const std::string& printed) {
    // Takes the text from "etiqueta_" up to the next space. If there is no space after it, npos
    // makes substr return the rest of the string; if "etiqueta_" is missing, substr throws
    // std::out_of_range.
    const auto start = printed.find("etiqueta_");
    return printed.substr(start, printed.find(' ', start) - start);
}

// Each test gets a ScriptedPrinter whose answers the test sets, a recorder for what is handed to
// the desktop, the batch B1, English texts, and a tarnvik.conf that prints ZPL at 203 dpi to the
// scripted printer's address.
class PrinterQueueTest : public testing::StationWindowTest {
protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        desktop = std::make_unique<test::ScopedDesktopRecorder>();
        add_batch("B1", std::string("Rice"));
        write_config(R"({"language": "en"})");
        // This is written after write_config, and before any MainScreen is constructed, so every
        // window in these tests reads this label configuration.
        std::ofstream("tarnvik.conf") << "[label]\nprint = yes\nprinter = " << printer.address()
                                      << "\nformat = zpl\ndpi = 203\n";
    }
    void TearDown() override {
        // The base fixture is torn down first and the desktop recorder is dropped after it.
        StationWindowTest::TearDown();
        desktop.reset();
    }

    test::ScriptedPrinter printer;
    std::unique_ptr<test::ScopedDesktopRecorder> desktop;
};

TEST_F(PrinterQueueTest, LabelsWaitInOrderWhileThePrinterIsOutOfPaperAndPrintOnceItIsReady) {
    // From the first question on, the printer reports that it is out of paper, so the first label
    // stays in the queue.
    printer.script({Answer::paper_out});
    auto* main = new MainScreen("op1");
    main->show();
    // The spy is connected before any Send, so that later it counts every print_finished signal,
    // one for each printed label.
    QSignalSpy printed(main, &MainScreen::print_finished);

    const std::string first = label_file_of(testing::press_send(main, "B1", "1", "1.5").out);
    ASSERT_TRUE(testing::wait_until([&] { return main->printer_line->isVisible(); }));
    EXPECT_EQ(main->printer_line->text().toStdString(), "Printer: paper out, 1 label waiting");
    EXPECT_EQ(main->empty_queue_button->text().toStdString(), "Empty print queue");
    EXPECT_EQ(main->empty_queue_button->accessibleName().toStdString(), "Empty print queue");
    testing::expect_boxes(boxes->shown, {{BoxIcon::Warning, "Print", "The printer reports: paper out."}});

    const std::string second = label_file_of(testing::press_send(main, "B1", "1", "2.5").out);
    ASSERT_TRUE(testing::wait_until([&] { return main->printer_line->text().contains("2 labels"); }));
    EXPECT_EQ(main->printer_line->text().toStdString(), "Printer: paper out, 2 labels waiting");
    // The second label only raises the count on the printer line; the warning box from the first
    // label is not shown again.
    EXPECT_EQ(boxes->shown.size(), 1u) << "the same state is told once";
    EXPECT_TRUE(printer.labels().empty()) << "nothing sent to a printer without paper";

    // Once the printer answers ready, the queue sends what is waiting. Waiting for two
    // print_finished signals covers both labels.
    printer.script({Answer::ready});
    ASSERT_TRUE(testing::wait_until([&] { return printed.count() == 2; }));
    EXPECT_FALSE(main->printer_line->isVisible());
    const auto labels = printer.labels();
    ASSERT_EQ(labels.size(), 2u);
    const auto settings = printing::print_settings_of(main->label_settings);
    // Each job must equal the ZPL job built from the window's own label settings and that Send's
    // file, and the jobs must arrive in the order of the Sends.
    EXPECT_EQ(labels[0], printing::make_zpl_job(settings, first)) << "in the order of the Sends";
    EXPECT_EQ(labels[1], printing::make_zpl_job(settings, second));
    EXPECT_EQ(boxes->shown.size(), 1u);
}

TEST_F(PrinterQueueTest, EmptyingTheQueueDropsTheWaitingLabelsAndKeepsTheirFiles) {
    printer.script({Answer::head_open});
    auto* main = new MainScreen("op1");
    main->show();
    const std::string file = label_file_of(testing::press_send(main, "B1", "1", "1.5").out);
    ASSERT_TRUE(testing::wait_until([&] { return main->printer_line->isVisible(); }));
    testing::expect_boxes(boxes->shown, {{BoxIcon::Warning, "Print", "The printer reports: head open."}});
    // Emptying the queue hides both the printer line and the button at once, without waiting for
    // the printer.
    QTest::mouseClick(main->empty_queue_button, Qt::LeftButton);
    EXPECT_FALSE(main->printer_line->isVisible());
    EXPECT_FALSE(main->empty_queue_button->isVisible());
    printer.script({Answer::ready});
    QTest::qWait(2500);  // longer than the queue's pause between two questions
    // After the printer turns ready, no label is sent, because the queue was emptied.
    EXPECT_TRUE(printer.labels().empty());
    EXPECT_TRUE(std::filesystem::exists(file)) << "kept for Reprint";
}

}  // namespace
}  // namespace tarnvik::station
