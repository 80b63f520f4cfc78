/*
 * Tests PalletLabelPrint, which sends a saved pallet label to a printer on another thread and
 * reports through its finished signal, and the LabelPrintState table that governs its state
 * changes. The fixture writes a real A6 PNG label into a per-process temporary folder. The tests
 * print it to a scripted raw-socket printer, a port that refuses connections and a local CUPS
 * scheduler, then check the state, the failure text and what the printer received.
 */
#include "admin/shipping/pallet_print.h"
#include "common/label/pallet_label.h"
#include "tests/support/cups_scheduler.h"
#include "tests/support/recorders.h"
#include "tests/support/refusing_port.h"
#include "tests/support/scripted_printer.h"
#include "tests/support/zpl_decoder.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

namespace tarnvik::admin::shipping {
namespace {

namespace fs = std::filesystem;
using Answer = test::ScriptedPrinter::Answer;
using S = LabelPrintState;

// One SSCC for every test; it appears in the label content, in logged messages and in CUPS job
// names.
const std::string SSCC = gs1::make_sscc(3, "7612345", 1);

class PalletLabelPrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test processes out of each other's folders; anything left
        // from an earlier run is removed first.
        folder = fs::temp_directory_path() / ("tarnvik_pallet_print_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const label::PalletLabelContent content{"Quinta do Vale", "Rua 1, Porto", SSCC, "07612345000015", "Pears", 3,
                                                4500, "L1", gs1::Day{2027, 1, 10},
                                                "https://trace.example.com/00/" + SSCC};
        // Writes the label at 203 dpi and keeps only its path; TearDown deletes it with the
        // folder.
        label = label::write_pallet_label_png(content, PalletLabelSize::a6, 203, folder).path;
    }
    void TearDown() override { fs::remove_all(folder); }

    // ZPL settings for the given printer at 203 dpi and A6 size, built through
    // pallet_print_settings.
    static printing::PrintSettings zpl_to(const std::string& printer) {
        LabelSettings label;
        label.print = true;
        label.printer = printer;
        label.dpi = 203;
        label.format = LabelFormat::zpl;
        return pallet_print_settings(label, PalletLabelSize::a6);
    }

    // Waits for the print's report; the window's event loop turns meanwhile.
    static bool wait_for_report(PalletLabelPrint& print) {
        // The report can come from the sending thread; QSignalSpy::wait turns the event loop for
        // up to 20 s and gives false when finished never comes.
        QSignalSpy finished(&print, &PalletLabelPrint::finished);
        return !finished.empty() || finished.wait(20000);
    }

    fs::path folder;
    fs::path label;
};

// Allowed changes start a send from idle, failed or not_ready and end a send in printed, failed or
// not_ready; every other pair listed is refused. Each state name also maps back to its state, and
// an unknown name gives nullopt.
TEST(LabelPrintStates, OneTableHoldsEveryChange) {
    const struct {
        S from;
        S to;
        bool allowed;
    } cases[] = {
        {S::idle, S::printing, true},       {S::printing, S::printed, true},   {S::printing, S::failed, true},
        {S::printing, S::not_ready, true},  {S::failed, S::printing, true},    {S::not_ready, S::printing, true},
        // A send at a time; a printed label is sent again only when Reprint makes it anew.
        {S::printing, S::printing, false},  {S::printed, S::printing, false},
        // No outcome without a send.
        {S::idle, S::printed, false},       {S::idle, S::failed, false},       {S::idle, S::not_ready, false},
        {S::failed, S::printed, false},     {S::not_ready, S::printed, false}, {S::printed, S::idle, false},
        {S::printing, S::idle, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(change_allowed(c.from, c.to), c.allowed) << state_name(c.from) << " -> " << state_name(c.to);
    for (S state : {S::idle, S::printing, S::printed, S::failed, S::not_ready})
        EXPECT_EQ(label_print_state_named(state_name(state)), state);
    EXPECT_EQ(label_print_state_named("done"), std::nullopt);
}

TEST_F(PalletLabelPrintTest, EachPrinterAnswerEndsInItsState) {
    test::ScriptedPrinter printer;
    const test::RefusingPort refusing;
    // Failure texts give the scripted printer as host:port.
    const std::string at = "127.0.0.1:" + std::to_string(printer.port());
    const struct {
        const char* name;
        Answer answer;
        printing::PrintSettings settings;
        fs::path file;
        S state;
        std::string failure;
    } cases[] = {
        {"ready", Answer::ready, zpl_to(printer.address()), label, S::printed, ""},
        {"paper out", Answer::paper_out, zpl_to(printer.address()), label, S::not_ready,
         "The printer reports: paper out."},
        {"silent", Answer::silence, zpl_to(printer.address()), label, S::not_ready,
         "The printer did not answer at " + at + "."},
        {"nobody listening", Answer::ready, zpl_to("socket://" + refusing.where()), label, S::not_ready,
         "The printer cannot be reached at " + refusing.where() + "."},
        {"png to a label printer", Answer::ready, [&] {
             auto settings = zpl_to(printer.address());
             settings.format = LabelFormat::png;
             return settings;
         }(), label, S::failed, "The printer " + at + " takes ZPL: set format = zpl for a socket:// printer."},
        {"label file gone", Answer::ready, zpl_to(printer.address()), folder / "pallet_gone.png", S::failed,
         "The label file pallet_gone.png cannot be read."},
    };
    // The same printer serves every case, so its label count is compared with the count before the
    // case, and only a printed label adds one. A printer condition or an unreachable printer ends
    // in not_ready, while a wrong format or a missing file ends in failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        printer.script({c.answer});
        const auto labels_before = printer.labels().size();
        PalletLabelPrint print(SSCC, c.file, c.settings);
        EXPECT_EQ(print.state(), S::idle);
        ASSERT_TRUE(print.start());
        EXPECT_EQ(print.state(), S::printing) << "start() returns before the printer answers";
        ASSERT_TRUE(wait_for_report(print));
        EXPECT_EQ(print.state(), c.state);
        EXPECT_EQ(print.failure(), c.failure);
        EXPECT_EQ(printer.labels().size(), labels_before + (c.state == S::printed ? 1 : 0));
    }
    // labels().at(0) is the label from the ready case; 105 mm at 203 dpi is 105 / 25.4 × 203 ≈
    // 839.2, so 839 dots.
    const test::DecodedLabel sent = test::decode_zpl(printer.labels().at(0));
    EXPECT_EQ(sent.print_width, 839) << "A6 at 203 dpi";
}

// A second start while printing is refused, logged to std::cerr, and leaves the running send
// alone; after not_ready a new start clears the failure text and sends the same file, and after
// printed start is refused again.
TEST_F(PalletLabelPrintTest, AChangeTheTableRefusesIsReportedAndChangesNothing) {
    test::ScriptedPrinter printer;
    printer.script({Answer::head_open, Answer::ready});
    PalletLabelPrint print(SSCC, label, zpl_to(printer.address()));
    ASSERT_TRUE(print.start());
    {
        // CapturedStream collects what is written to std::cerr while it lives; the block ends the
        // capture before the wait.
        const test::CapturedStream errors(std::cerr);
        EXPECT_FALSE(print.start());
        EXPECT_EQ(errors.text(),
                  "pallet label print " + SSCC + ": the change from printing to printing is not allowed\n");
    }
    ASSERT_TRUE(wait_for_report(print));
    EXPECT_EQ(print.state(), S::not_ready);
    EXPECT_EQ(print.failure(), "The printer reports: head open.");
    EXPECT_EQ(printer.labels().size(), 0u);

    // The head closed: the same file goes out.
    ASSERT_TRUE(print.start());
    EXPECT_EQ(print.failure(), "");
    ASSERT_TRUE(wait_for_report(print));
    EXPECT_EQ(print.state(), S::printed);
    EXPECT_EQ(printer.labels().size(), 1u);
    const test::CapturedStream errors(std::cerr);
    EXPECT_FALSE(print.start());
    EXPECT_EQ(print.state(), S::printed);
    EXPECT_EQ(errors.text(), "pallet label print " + SSCC + ": the change from printed to printing is not allowed\n");
}

// Destroying the print while its send waits on a silent printer must not end the send: the thread
// later closes the connection itself, no finished signal is delivered, and the label file stays.
TEST_F(PalletLabelPrintTest, APrintDestroyedWhileSendingLeavesTheSendToItsThread) {
    test::ScriptedPrinter printer;
    printer.script({Answer::silence});
    auto print = std::make_unique<PalletLabelPrint>(SSCC, label, zpl_to(printer.address()));
    QSignalSpy finished(print.get(), &PalletLabelPrint::finished);
    ASSERT_TRUE(print->start());
    print.reset();
    // The thread gives up on the silent printer by itself and tells nobody.
    EXPECT_TRUE(printer.wait_for_closed(1));
    // Delivers any queued signal, so the empty spy shows that none was sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(fs::exists(label)) << "the saved label stays";
}

// A raw CUPS queue receives the PNG as its own job; each label size selects its ISO media, scaling
// is off, and the copies and the job name built from the SSCC pass through.
TEST_F(PalletLabelPrintTest, ThroughCupsThePalletLabelGoesOnItsOwnSheet) {
    test::CupsScheduler scheduler;
    scheduler.add_raw_queue("Paletes");
    const struct {
        PalletLabelSize size;
        const char* media;
    } cases[] = {
        {PalletLabelSize::a6, "iso_a6_105x148mm"},
        {PalletLabelSize::a5, "iso_a5_148x210mm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        LabelSettings settings;
        settings.print = true;
        settings.printer = "Paletes";
        settings.copies = 2;
        PalletLabelPrint print(SSCC, label, pallet_print_settings(settings, c.size));
        ASSERT_TRUE(print.start());
        ASSERT_TRUE(wait_for_report(print));
        ASSERT_EQ(print.state(), S::printed) << print.failure();
        ASSERT_FALSE(scheduler.job_ids().empty());
        // The last job id is the job from this case.
        const test::JobAttributes job = scheduler.finished_job(scheduler.job_ids().back());
        EXPECT_EQ(job.media, c.media);
        EXPECT_EQ(job.print_scaling, "none");
        EXPECT_EQ(job.copies, 2);
        EXPECT_EQ(job.name, "pallet_" + SSCC + ".png");
        EXPECT_EQ(job.document_format, "image/png");
    }
}

}  // namespace
}  // namespace tarnvik::admin::shipping
