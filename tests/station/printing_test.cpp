/*
 * Tests that labels made by Send reach the print scheduler as jobs, and what happens when printing
 * is off, when a job cannot be sent, and when a label cannot be made. Each case opens the main
 * window through the LabelWindowTest fixture, sets the clock, and either writes tarnvik.conf
 * before the window opens or sets main->label_settings after it opens. The test then calls send
 * and waits on print_finished through wait_for_prints. Jobs that appear after a snapshot of
 * scheduler().job_ids() are compared with the label file named from the record's token and the
 * time of the Send.
 */
#include "common/label/font.h"
#include "station/main_screen.h"
#include "tests/station/label_window_fixture.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

namespace tarnvik::station {
namespace {

namespace fs = std::filesystem;
using testing::scheduler;
using testing::write_site_settings;
using ui::BoxIcon;

class PrintingTest : public testing::LabelWindowTest {
protected:
    // The seventh field of the last stored record is the token that label_file_name combines with
    // the time to get the label's file name.
    std::string token_of_last_record() const { return stored_records().back().at(6); }
};

// Restarts the scheduler when a case that stopped it ends, whatever happened in it.
struct SchedulerBackOnExit {
    // Restarts the scheduler even when an ASSERT inside the scope returns early from the test, so
    // a stopped scheduler does not carry over into the next case or test.
    ~SchedulerBackOnExit() { scheduler().start(); }
};

TEST_F(PrintingTest, EveryLabelOfSendIsOneCompletedJobHoldingTheFile) {
    const struct {
        const char* name;
        bool set_in_window;  // else read from tarnvik.conf when the window opens
        std::string printer;
        int copies;
        const char* queue;  // where the job lands
    } cases[] = {
        {"settings of the open window", true, testing::kOtherQueue, 2, testing::kOtherQueue},
        {"settings file, default printer", false, "", 1, testing::kQueue},
        {"settings file, printer address", false, scheduler().printer_address(testing::kOtherQueue), 3,
         testing::kOtherQueue},
    };
    int second = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own second (10:20:01, then :02, then :03), so each case's label file
        // has a different name.
        const LocalDateTime when{2026, 3, 5, 10, 20, ++second};
        clock->set(when);
        if (c.set_in_window) {
            write_site_settings("[label]\nprint = no\n");
            open_main();
            // The settings are set after the window has opened, so they replace what it read from
            // the file, which had print = no.
            main->label_settings = {true, c.printer, c.copies};
        } else {
            write_site_settings("[label]\nprint = yes\nprinter = " + c.printer + "\ncopies = " +
                                std::to_string(c.copies) + "\n");
            open_main();
        }
        QSignalSpy finished(main, &MainScreen::print_finished);
        const auto before = scheduler().job_ids();

        send("B1", "1", "2.5");
        ASSERT_TRUE(wait_for_prints(finished));

        EXPECT_TRUE(boxes->shown.empty());
        const std::string file = label_file_name(token_of_last_record(), when);
        ASSERT_TRUE(fs::exists(file));
        // The job ids are compared with the snapshot taken before the Send, so jobs from earlier
        // cases are not counted.
        const auto jobs = jobs_since(before);
        ASSERT_EQ(jobs.size(), 1u);
        const test::JobAttributes job = scheduler().finished_job(jobs[0]);
        EXPECT_EQ(job.state, "completed");
        EXPECT_EQ(job.name, file);
        EXPECT_EQ(job.media, "Custom.100x60mm");
        EXPECT_EQ(job.print_scaling, "none");
        EXPECT_EQ(job.copies, c.copies);
        EXPECT_EQ(job.document_format, "image/png");
        EXPECT_TRUE(scheduler().spooled_document(jobs[0]) == testing::read_file(file)) << "spooled bytes differ";
        // The case with an empty printer name must land on testing::kQueue, the default queue,
        // while the other two cases land on kOtherQueue.
        const auto on_queue = testing::queue_jobs(c.queue);
        EXPECT_NE(std::find(on_queue.begin(), on_queue.end(), jobs[0]), on_queue.end()) << "not on " << c.queue;
        main->close();
        flush_deletes();
    }
}

TEST_F(PrintingTest, AJobThatCannotBeSentIsShownAndTheRecordAndFileStay) {
    const struct {
        const char* name;
        bool stop_scheduler;
        std::string printer;
        std::string reason;
    } cases[] = {
        {"scheduler stopped", true, testing::kQueue,
         "The print service cannot be reached (" + scheduler().server() + ")."},
        {"no such queue", false, "Armazem", "There is no printer named Armazem."},
    };
    open_main();
    QSignalSpy finished(main, &MainScreen::print_finished);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes->shown.clear();
        main->label_settings = {true, c.printer, 1};
        const auto before = scheduler().job_ids();
        const auto records = database->count("requests");
        const auto files = label_files().size();
        std::string errors;
        {
            SchedulerBackOnExit restart;
            // The scheduler is stopped only in the case that needs it; the restart object restarts
            // it when the scope ends.
            if (c.stop_scheduler) scheduler().stop();
            test::CapturedStream err(std::cerr);
            finished.clear();
            send("B1", "1", "2.5");
            // print_finished is expected even for a job that fails, which is why finished is
            // cleared before each Send.
            ASSERT_TRUE(wait_for_prints(finished));
            errors = err.text();
        }
        testing::expect_boxes(boxes->shown,
                              {{BoxIcon::Warning, "Print",
                                QString::fromStdString("The label could not be printed: " + c.reason)}});
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        // A failed print still adds one record and one label file.
        EXPECT_EQ(database->count("requests"), records + 1);
        EXPECT_EQ(label_files().size(), files + 1);
        // The clock is not set in this test, so the fixture's testing::kToday is the time used in
        // the file name.
        const std::string file = label_file_name(token_of_last_record(), testing::kToday);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(main->label_file_name->text().toStdString(), file);
        EXPECT_TRUE(jobs_since(before).empty());
    }

    // With the scheduler back, Reprint of the record sends the label that could not be printed.
    boxes->shown.clear();
    main->label_settings = {true, testing::kQueue, 1};
    // The first stored record is the one from the "scheduler stopped" case. Its label was never
    // printed, and Reprint sends it now that the scheduler runs again.
    const long long id = std::stoll(stored_records().at(0).at(0));
    select_row(id);
    const auto before = scheduler().job_ids();
    finished.clear();
    {
        const test::CapturedStream out(std::cout);
        QTest::mouseClick(main->reprint_button, Qt::LeftButton);
    }
    ASSERT_TRUE(wait_for_prints(finished));
    EXPECT_TRUE(boxes->shown.empty());
    const auto jobs = jobs_since(before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(scheduler().finished_job(jobs[0]).state, "completed");
    // The spooled bytes must equal that record's own label file, which shows that Reprint uses the
    // file already made rather than a new label.
    EXPECT_TRUE(scheduler().spooled_document(jobs[0]) ==
                testing::read_file(label_file_name(stored_records().at(0).at(6), testing::kToday)));
}

TEST_F(PrintingTest, WithPrintingOffNothingReachesTheScheduler) {
    const struct {
        const char* name;
        const char* settings;  // nullptr: no tarnvik.conf
    } cases[] = {
        {"no settings file", nullptr},
        {"print = no", "[label]\nprint = no\nprinter = Etiquetas\ncopies = 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("tarnvik.conf");
        if (c.settings) write_site_settings(c.settings);
        open_main();
        EXPECT_FALSE(main->label_settings.print);
        QSignalSpy finished(main, &MainScreen::print_finished);
        const auto before = scheduler().job_ids();
        send("B1", "1", "2.5");
        // Background work is allowed to finish before the counts are checked, so a job started
        // late would still show up here.
        settle_background_work();
        EXPECT_EQ(finished.count(), 0);
        EXPECT_TRUE(jobs_since(before).empty());
        EXPECT_TRUE(boxes->shown.empty());
        EXPECT_FALSE(main->label_file_name->text().isEmpty()) << "the label is still made and shown";
        main->close();
        flush_deletes();
    }
}

TEST_F(PrintingTest, ThePreviewShowsEachNewLabelScaledWhole) {
    open_main();
    EXPECT_EQ(main->label_preview->accessibleName().toStdString(), "Label preview");
    EXPECT_EQ(main->label_preview->size(), QSize(300, 180));
    EXPECT_TRUE(main->label_preview->pixmap().isNull()) << "nothing before the first label";
    EXPECT_TRUE(main->label_file_name->text().isEmpty());

    QImage previous;
    for (int second : {30, 31}) {
        SCOPED_TRACE(second);
        const LocalDateTime when{2026, 3, 5, 10, 20, second};
        clock->set(when);
        send("B1", "1", "2.5");
        ASSERT_TRUE(boxes->shown.empty());
        const std::string file = label_file_name(token_of_last_record(), when);
        EXPECT_EQ(main->label_file_name->text().toStdString(), file);

        const QPixmap shown = main->label_preview->pixmap();
        ASSERT_FALSE(shown.isNull());
        EXPECT_LE(shown.width(), 300);
        EXPECT_LE(shown.height(), 180);
        // The preview area is 300x180, the same 5:3 ratio as the 100x60 mm label (300/180 = 100/60
        // ≈ 1.667), so a label scaled whole fills both sides to within a pixel.
        EXPECT_TRUE(shown.width() >= 299 && shown.height() >= 179) << "fills the area on one side at least: "
                                                                   << shown.width() << "x" << shown.height();
        EXPECT_NEAR(static_cast<double>(shown.width()) / shown.height(), 100.0 / 60.0, 0.01);
        const QImage image = shown.toImage();
        // The seconds 30 and 31 give two different labels, so the preview must change between the
        // two Sends.
        EXPECT_NE(image, previous) << "each label replaces the one before";
        previous = image;
    }
}

TEST_F(PrintingTest, ALabelThatCannotBeMadeIsShownInABoxAndTheRecordStays) {
    open_main();
    main->label_settings = {true, testing::kQueue, 1};
    QSignalSpy finished(main, &MainScreen::print_finished);
    send("B1", "1", "2.5");
    ASSERT_TRUE(wait_for_prints(finished));
    const QString shown_file = main->label_file_name->text();
    const QImage shown_label = main->label_preview->pixmap().toImage();
    const auto before = scheduler().job_ids();

    clock->set({2026, 3, 5, 10, 21, 0});
    // Deleting the font file and clearing the font folders stops the label from being made; the
    // earlier folders are put back right after the Send.
    fs::remove("arialbd.ttf");
    const auto folders = label::set_font_folders({});
    send("B1", "3", "4.5");
    label::set_font_folders(folders);

    const std::string prefix = "Erro ao gerar etiqueta: ";
    ASSERT_EQ(printed.rfind(prefix, 0), 0u) << printed;
    ASSERT_EQ(printed.back(), '\n');
    // Takes the text between the prefix and the final newline, so "Erro ao gerar etiqueta: X\n"
    // gives "X", which must also appear in the box text.
    const std::string reason = printed.substr(prefix.size(), printed.size() - prefix.size() - 1);
    EXPECT_NE(reason.find("arialbd.ttf"), std::string::npos) << reason;
    testing::expect_boxes(boxes->shown, {{BoxIcon::Warning, "Label",
                                          QString::fromStdString("The label could not be made: " + reason)}});

    EXPECT_EQ(database->count("requests"), 2);
    EXPECT_EQ(main->tree->topLevelItemCount(), 2);
    // Only the first Send's label file exists, and the file name and preview still show that
    // label.
    EXPECT_EQ(label_files().size(), 1u);
    EXPECT_EQ(main->label_file_name->text(), shown_file) << "the last label stays shown";
    EXPECT_EQ(main->label_preview->pixmap().toImage(), shown_label);
    settle_background_work();
    // The label that could not be made sends no print_finished and starts no job, so the count
    // stays at the one from the first Send.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(jobs_since(before).empty());
}

}  // namespace
}  // namespace tarnvik::station
