/*
 * Exercises send_label_job, print_label and the socket address parser against a ScriptedPrinter on
 * the loopback, using label PNGs made by LabelFiles. Each send opens one connection. It first
 * writes the ~HS status query and writes the ZPL job only when the answer reads ready. The tests
 * count closed connections with wait_for_closed to stay in step with that. Outcomes are compared
 * as values: printed, not_ready with a PrinterReport, or failed with a message, and the failures
 * are found before any connection is made. The first test also decodes what the printer received
 * and compares it dot for dot with the PNG.
 */
#include "common/printing/label_printer.h"
#include "tests/printing/label_files.h"
#include "tests/support/refusing_port.h"
#include "tests/support/scripted_printer.h"
#include "tests/support/zpl_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>

namespace tarnvik::printing {
namespace {

namespace fs = std::filesystem;
using test::ScriptedPrinter;
using Answer = ScriptedPrinter::Answer;
using Kind = PrintOutcome::Kind;

// Three distinct tokens give the queue test three distinct label files; the first is also the text
// the scanned barcode must carry after the address prefix.
const std::string kTokens[] = {
    "3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348",
    "0b6e2a51-93c4-4d7f-8e21-5a9c0d3b7e14",
    "c7d41e02-5b8f-4a63-9d10-e2f4a6b8c0d2",
};

// Luma of the pixel at (x, y) from its packed RGB triple, with the weights in thousandths and 500
// added so the division rounds. White 255,255,255 gives 255; pure blue 0,0,255 gives (29070 + 500)
// / 1000 = 29, dark enough to print black.
int luminance(const LabelImage& image, int x, int y) {
    // Each row is width * 3 bytes; the index is widened to size_t before multiplying so large
    // images do not overflow int.
    const std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
    return (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000;
}

class SocketPrinterTest : public ::testing::Test {
protected:
    // The dpi must match the dpi the label file was made at, or the send fails before connecting,
    // as the resolution case further down shows.
    PrintSettings zpl_settings(int dpi = 203, int copies = 1) const {
        PrintSettings settings;
        settings.printer = printer_.address();
        settings.copies = copies;
        settings.dpi = dpi;
        settings.format = LabelFormat::zpl;
        return settings;
    }
    // The host:port form, without a scheme, that PrinterReport and the sentences carry for the
    // scripted printer.
    std::string shown() const { return "127.0.0.1:" + std::to_string(printer_.port()); }

    // gtest builds a fresh fixture for each TEST_F, so every test starts with its own printer and
    // a connection count of zero.
    ScriptedPrinter printer_;
    testing::LabelFiles files_;
};

TEST_F(SocketPrinterTest, AReadyPrinterIsAskedThenGetsTheLabelAndNothingElse) {
    // Looks for zbarimg on the PATH through the shell; without it only the scan at the end of each
    // case is skipped and the dot checks still run.
    const bool have_zbar = std::system("command -v zbarimg >/dev/null 2>&1") == 0;
    const struct {
        int dpi;
        GraphicEncoding encoding;
        int copies;
    } cases[] = {
        {203, GraphicEncoding::z64, 1},       {203, GraphicEncoding::ascii_rle, 3},
        {300, GraphicEncoding::z64, 10},      {300, GraphicEncoding::ascii_rle, 1},
        {600, GraphicEncoding::z64, 2},
    };
    // Each send_label_job opens exactly one connection, so this grows by one per case and
    // wait_for_closed waits for that total.
    std::size_t connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dpi << " dpi, " << (c.encoding == GraphicEncoding::z64 ? "Z64" : "ASCII")
                                          << ", " << c.copies << " copies");
        const fs::path file = files_.make(kTokens[0], c.dpi);
        PrintSettings settings = zpl_settings(c.dpi, c.copies);
        settings.encoding = c.encoding;

        const PrintOutcome outcome = send_label_job(settings, file.string());
        // A ready answer must give printed, the ready report at the scripted printer, and an empty
        // failure text.
        EXPECT_EQ(outcome, (PrintOutcome{Kind::printed, {PrinterState::ready, shown()}, "", 0}));
        ASSERT_TRUE(printer_.wait_for_closed(static_cast<int>(++connections)));
        const std::string received = printer_.connections().back();
        // The wire carries exactly the three-byte ~HS query followed by the job make_zpl_job
        // builds for the same settings, and nothing else.
        EXPECT_EQ(received, "~HS" + make_zpl_job(settings, file.string()));

        // substr(3) drops the ~HS query so that only the job is decoded.
        const test::DecodedLabel label = test::decode_zpl(received.substr(3));
        const LabelImage image = read_label_png(file);
        // One field up to 99,999 bytes: 203 dpi in one, 300 dpi (104,784 bytes) in two, 600 dpi in five.
        const std::size_t bands = c.dpi == 203 ? 1 : c.dpi == 300 ? 2 : 5;
        std::vector<std::string> commands{"^XA", "^PW", "^LL"};
        // Each band is its own ^FO, ^GF, ^FS triple, so the expected list grows by three commands
        // per band.
        for (std::size_t i = 0; i < bands; ++i) commands.insert(commands.end(), {"^FO", "^GF", "^FS"});
        commands.insert(commands.end(), {"^PQ", "^XZ"});
        EXPECT_EQ(label.commands, commands);
        EXPECT_EQ(label.print_width, image.width);
        EXPECT_EQ(label.label_length, image.height);
        EXPECT_EQ(label.height, image.height);
        // Bytes per row is the width rounded up to whole bytes: a width of 1181 gives 1188 / 8 =
        // 148.
        EXPECT_EQ(label.bytes_per_row, (image.width + 7) / 8);
        EXPECT_EQ(label.field_x, 0);
        EXPECT_EQ(label.field_y, 0);
        EXPECT_EQ(label.copies, c.copies);
        // Ink is black, white is white, the watermark one dot in sixteen, the padding white.
        int watermark = 0, watermark_black = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < label.width; ++x) {
                // Columns past the image width exist only to fill the last byte of a row and must
                // stay white.
                if (x >= image.width) {
                    ASSERT_FALSE(label.black(x, y)) << "padding " << x << ", " << y;
                    continue;
                }
                const int l = luminance(image, x, y);
                // Luma below 128 must be black and luma above WATERMARK_HIGHEST white, dot for
                // dot. Luma from WATERMARK_LOWEST up is the watermark. Luma from 128 to just under
                // WATERMARK_LOWEST is not checked.
                if (l < 128 || l > WATERMARK_HIGHEST) {
                    ASSERT_EQ(label.black(x, y), l < 128) << x << ", " << y;
                } else if (l >= WATERMARK_LOWEST) {
                    ++watermark;
                    watermark_black += label.black(x, y);
                    // Watermark dots may be black only where x and y are both multiples of 4,
                    // which is one position in each 4×4 block.
                    if (x % 4 != 0 || y % 4 != 0) {
                        ASSERT_FALSE(label.black(x, y)) << x << ", " << y;
                    }
                }
            }
        }
        // More than a thousand watermark dots make the share meaningful; one grid point per 4×4
        // block puts it near 1/16 (0.0625), within 0.02.
        EXPECT_GT(watermark, 1000);
        EXPECT_NEAR(static_cast<double>(watermark_black) / watermark, 1.0 / 16, 0.02);
        if (have_zbar) {
            // The decoded dots are written as a PGM cut to the image width and scanned. The
            // barcode must read back as the address prefix plus the token, so what the printer
            // gets still scans.
            const fs::path pgm = files_.folder() / "decoded.pgm";
            test::write_pgm(label, image.width, pgm.string());
            EXPECT_EQ(testing::scanned_text(pgm), testing::kAddressPrefix + kTokens[0]);
        }
    }
}

TEST_F(SocketPrinterTest, APrinterNotReadyKeepsTheLabelAndSaysWhy) {
    const struct {
        // Silence and a partial answer both come out as no_answer and unreadable bytes as
        // bad_answer; head open wins over paused when both are set.
        Answer answer;
        PrinterState state;
    } cases[] = {
        {Answer::paper_out, PrinterState::paper_out},   {Answer::head_open, PrinterState::head_open},
        {Answer::paused, PrinterState::paused},         {Answer::ribbon_out, PrinterState::ribbon_out},
        {Answer::buffer_full, PrinterState::buffer_full}, {Answer::head_open_and_paused, PrinterState::head_open},
        {Answer::silence, PrinterState::no_answer},     {Answer::half, PrinterState::no_answer},
        {Answer::garbage, PrinterState::bad_answer},
    };
    const fs::path file = files_.make(kTokens[0], 203);
    // Each case costs two connections, one for send_label_job and one for print_label, and neither
    // may carry the job.
    int connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(english_sentence({c.state, shown()}));
        // Both connections of the case must meet this answer for print_label below to throw the
        // same sentence.
        printer_.script({c.answer});
        const PrintOutcome outcome = send_label_job(zpl_settings(), file.string());
        // Not ready is an outcome, not an error, so kind is not_ready and the failure text stays
        // empty.
        EXPECT_EQ(outcome.kind, Kind::not_ready);
        EXPECT_EQ(outcome.printer, (PrinterReport{c.state, shown()}));
        EXPECT_EQ(outcome.failure, "");
        ASSERT_TRUE(printer_.wait_for_closed(++connections));
        // Only the ~HS query reached the printer; the label was held back.
        EXPECT_EQ(printer_.connections().back(), "~HS") << "nothing but the question was sent";
        try {
            // print_label turns the same not-ready outcome into a PrintError whose message is the
            // English sentence for the report.
            print_label(zpl_settings(), file.string());
            ADD_FAILURE() << "printed to a printer that is not ready";
        } catch (const PrintError& error) {
            EXPECT_EQ(error.what(), english_sentence({c.state, shown()}));
        }
        ASSERT_TRUE(printer_.wait_for_closed(++connections));
    }
    // labels() holds only jobs that reached the printer; after all nine cases there are none.
    EXPECT_TRUE(printer_.labels().empty());
}

TEST_F(SocketPrinterTest, WaitingLabelsPrintInTheirOrderOnceThePrinterIsReady) {
    // What a print queue does: the head label waits while the printer is not ready.
    std::deque<fs::path> queue;
    std::vector<std::string> expected;
    // The expected jobs are built up front, one per token, in queue order.
    for (const std::string& token : kTokens) {
        queue.push_back(files_.make(token, 203));
        expected.push_back(make_zpl_job(zpl_settings(), queue.back().string()));
    }
    // Six answers for the first six connections. The first label prints; the second waits through
    // paper out twice, silence and head open, then prints. The third goes out on a seventh
    // connection, which the test expects to print as well.
    printer_.script({Answer::ready, Answer::paper_out, Answer::paper_out, Answer::silence, Answer::head_open,
                     Answer::ready});
    PrintSettings settings = zpl_settings();
    // Bounds the wait on the silent answer to 300 ms.
    settings.timeouts.answer = std::chrono::milliseconds(300);
    std::vector<PrinterState> seen;
    StateChanges changes;
    int told = 0;
    // Seven attempts are needed; the bound of twenty ends the loop if the queue never empties
    // instead of hanging.
    for (int attempt = 0; attempt < 20 && !queue.empty(); ++attempt) {
        const PrintOutcome outcome = send_label_job(settings, queue.front().string());
        // A printer that is only not ready must never come back as failed, so the head label stays
        // queued.
        ASSERT_NE(outcome.kind, Kind::failed) << outcome.failure;
        // Over the reports ready, paper out, paper out, no answer, head open, ready, ready,
        // worth_telling is true three times: once at each change to a non-ready state.
        told += changes.worth_telling(outcome.printer);
        if (outcome.kind == Kind::printed) {
            queue.pop_front();
        } else {
            seen.push_back(outcome.printer.state);
        }
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(seen, (std::vector<PrinterState>{PrinterState::paper_out, PrinterState::paper_out,
                                               PrinterState::no_answer, PrinterState::head_open}));
    EXPECT_EQ(told, 3) << "paper out, no answer and head open, each once";
    // Seven connections in all: three that printed and four that were not ready.
    ASSERT_TRUE(printer_.wait_for_closed(7));
    EXPECT_EQ(printer_.labels(), expected) << "each label once, in the order of the Sends";
}

TEST_F(SocketPrinterTest, WhatCannotBeSentFailsBeforeAnyConnection) {
    // Made at 300 dpi so that the 203 dpi settings below give the resolution mismatch.
    const fs::path at300 = files_.make(kTokens[0], 300);
    PrintSettings png = zpl_settings();
    png.format = LabelFormat::png;
    PrintSettings bad_port = zpl_settings();
    // Port 99999 is outside the port range, so the address does not parse.
    bad_port.printer = "socket://127.0.0.1:99999";
    const struct {
        const char* name;
        PrintSettings settings;
        fs::path file;
        std::string failure;
    } cases[] = {
        {"png to a label printer's port", png, at300,
         "The printer " + shown() + " takes ZPL: set format = zpl for a socket:// printer."},
        {"a missing file", zpl_settings(300), files_.folder() / "etiqueta_gone.png",
         "The label file etiqueta_gone.png cannot be read."},
        {"a file that is no PNG", zpl_settings(300), files_.folder() / "etiqueta_text.png",
         "The label file etiqueta_text.png is not a PNG image that can be read."},
        {"a file made for another resolution", zpl_settings(203), at300,
         "The label file " + at300.filename().string() + " was made at 300 dpi, not at the printer's 203 dpi."},
        {"an address that is none", bad_port, at300, "socket://127.0.0.1:99999 is not a printer address."},
    };
    // Creates the text file the not-a-PNG case reads; the cases hold only paths, so the file just
    // has to exist before the loop.
    std::ofstream(files_.folder() / "etiqueta_text.png") << "not an image";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintOutcome outcome = send_label_job(c.settings, c.file.string());
        EXPECT_EQ(outcome.kind, Kind::failed);
        EXPECT_EQ(outcome.failure, c.failure);
    }
    // No case reached the printer: every one of these checks happens before a connection is
    // opened.
    EXPECT_TRUE(printer_.connections().empty());
}

TEST_F(SocketPrinterTest, APrinterThatIsOffIsUnreachableNotFailed) {
    // RefusingPort gives an address at which connections are refused.
    const test::RefusingPort off;
    PrintSettings settings = zpl_settings();
    settings.printer = "socket://" + off.where();
    const PrintOutcome outcome = send_label_job(settings, files_.make(kTokens[0], 203).string());
    // A refused connection is not_ready with the state unreachable, not failed, and the report
    // carries the address as given.
    EXPECT_EQ(outcome.kind, Kind::not_ready);
    EXPECT_EQ(outcome.printer, (PrinterReport{PrinterState::unreachable, off.where()}));
    // Asking for the state alone must give the same report as the refused send.
    EXPECT_EQ(ask_printer_state(*parse_socket_printer(settings.printer)), outcome.printer);
}

TEST(SocketPrinterAddress, HostsAndPorts) {
    const struct {
        const char* text;
        bool valid;
        // host, port and shown are read only for valid cases; the invalid ones give just their
        // text and false.
        const char* host = "";
        int port = 0;
        const char* shown = "";
    } cases[] = {
        {"socket://10.0.0.20:9100", true, "10.0.0.20", 9100, "10.0.0.20:9100"},
        {"socket://10.0.0.20", true, "10.0.0.20", 9100, "10.0.0.20:9100"},
        {"SOCKET://zebra-3.lan:6101/", true, "zebra-3.lan", 6101, "zebra-3.lan:6101"},
        {"socket://[fd00::20]:9100", true, "fd00::20", 9100, "[fd00::20]:9100"},
        {"socket://[fd00::20]", true, "fd00::20", 9100, "[fd00::20]:9100"},
        {"socket://", false},
        {"socket://:9100", false},
        {"socket://host:", false},
        {"socket://host:0", false},
        {"socket://host:65536", false},
        {"socket://host:91x0", false},
        {"socket://ho st", false},
        {"socket://user@host", false},
        {"socket://host/queue", false},
        {"socket://[fd00::20", false},
        {"socket://fd00::20", false},
    };
    // Without a port, 9100 is used; the scheme may be in any case and one trailing slash is
    // accepted. An IPv6 host must be in brackets, which shown() keeps and host drops. An empty
    // host, an empty, zero, too large or non-numeric port, spaces, user info, a path and an
    // unclosed bracket are all refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto printer = parse_socket_printer(c.text);
        ASSERT_EQ(printer.has_value(), c.valid);
        // is_label_printer_setting must agree with the parser on every case.
        EXPECT_EQ(is_label_printer_setting(c.text), c.valid);
        // Only a parsed address has fields to compare.
        if (!printer) continue;
        EXPECT_EQ(printer->host, c.host);
        EXPECT_EQ(printer->port, c.port);
        EXPECT_EQ(printer->shown(), c.shown);
    }
}

}  // namespace
}  // namespace tarnvik::printing
