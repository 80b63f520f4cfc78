#include "station/printing/printer_status.h"
#include "station/printing/zpl.h"
#include "tests/support/scripted_printer.h"
#include "tests/support/zpl_decoder.h"

#include <gtest/gtest.h>

#include <random>

namespace tarnvik::printing {
namespace {

using test::ScriptedPrinter;

Bitmap bitmap_of_rows(int width, const std::vector<std::vector<std::uint8_t>>& rows) {
    Bitmap bitmap{width, static_cast<int>(rows.size()), {}};
    for (const auto& row : rows) bitmap.bits.insert(bitmap.bits.end(), row.begin(), row.end());
    return bitmap;
}

TEST(Z64, TheCrcIsXmodemsOverTheBase64Text) {
    EXPECT_EQ(z64_crc("123456789"), 0x31C3);  // the CRC's published check value
    EXPECT_EQ(z64_crc(""), 0);
}

TEST(AsciiRle, RowsRunsAndRowMarks) {
    const struct {
        const char* name;
        Bitmap bitmap;
        std::string data;
    } cases[] = {
        {"white row, black row, the same again, a row ending white, a row without runs",
         bitmap_of_rows(16, {{0x00, 0x00}, {0xFF, 0xFF}, {0xFF, 0xFF}, {0x0F, 0x00}, {0xAB, 0xCD}}), ",!:0F,ABCD"},
        {"a run before a black end", bitmap_of_rows(16, {{0x00, 0xFF}}), "H0!"},
        {"a run of 600 digits: 419 (z Y) then 181 (o G)", bitmap_of_rows(2400, {std::vector<std::uint8_t>(300, 0xAA)}),
         "zYAoGA"},
        {"a count of exactly 20", bitmap_of_rows(80, {std::vector<std::uint8_t>(10, 0x33)}), "g3"},
        {"a count of exactly 40", bitmap_of_rows(160, {std::vector<std::uint8_t>(20, 0x33)}), "h3"},
        {"a count of 21", bitmap_of_rows(88, {{0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x5E}}),
         "gG5E"},
        {"a row repeated after another", bitmap_of_rows(8, {{0x81}, {0x81}, {0x42}, {0x42}}), "81:42:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string field = graphic_field(c.bitmap, GraphicEncoding::ascii_rle);
        const std::string total = std::to_string(c.bitmap.bits.size());
        EXPECT_EQ(field, "^GFA," + total + "," + total + "," + std::to_string(c.bitmap.bytes_per_row()) + "," + c.data);
    }
}

TEST(GraphicField, BothEncodingsDecodeBackToTheSameDots) {
    std::mt19937 random(22);
    for (int width : {1, 7, 13, 64, 799}) {
        for (double black_share : {0.0, 0.02, 0.5, 1.0}) {
            Bitmap bitmap{width, 37, {}};
            bitmap.bits.assign(static_cast<std::size_t>(bitmap.bytes_per_row()) * bitmap.height, 0);
            std::bernoulli_distribution black(black_share);
            for (int y = 0; y < bitmap.height; ++y)
                for (int x = 0; x < width; ++x)
                    if (black(random) || (y > 20 && y < 25 && x < width / 2)) bitmap.set_black(x, y);
            for (const auto encoding : {GraphicEncoding::z64, GraphicEncoding::ascii_rle}) {
                SCOPED_TRACE(::testing::Message() << width << " dots, " << black_share << " black, "
                                                  << (encoding == GraphicEncoding::z64 ? "Z64" : "ASCII"));
                const test::DecodedLabel decoded = test::decode_zpl(zpl_label(bitmap, 2, encoding));
                EXPECT_EQ(decoded.bytes_per_row, bitmap.bytes_per_row());
                EXPECT_EQ(decoded.height, bitmap.height);
                EXPECT_EQ(decoded.bits, bitmap.bits);
            }
        }
    }
}

TEST(BlackAndWhite, ThresholdKeepsInkAndPatternsTheWatermark) {
    const struct {
        const char* name;
        std::uint8_t r, g, b;
        bool black_on_grid;   // at (0, 0)
        bool black_off_grid;  // at (1, 2)
    } cases[] = {
        {"black", 0, 0, 0, true, true},
        {"the address's blue", 0, 0, 255, true, true},
        {"dark antialiasing", 127, 127, 127, true, true},
        {"light antialiasing", 200, 200, 200, false, false},
        {"watermark, lightest", 248, 248, 248, true, false},
        {"watermark, solid", 242, 242, 242, true, false},
        {"watermark, darkest", 224, 224, 224, true, false},
        {"almost white", 249, 249, 249, false, false},
        {"white", 255, 255, 255, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LabelImage image{4, 4, 0, {}};
        for (int i = 0; i < 16; ++i) image.rgb.insert(image.rgb.end(), {c.r, c.g, c.b});
        const Bitmap bitmap = black_and_white(image);
        EXPECT_EQ(bitmap.black(0, 0), c.black_on_grid);
        EXPECT_EQ(bitmap.black(1, 2), c.black_off_grid);
    }
}

TEST(HostStatus, EachFlagAndWhatComesFirst) {
    using Answer = ScriptedPrinter::Answer;
    const struct {
        Answer answer;
        PrinterState state;
    } cases[] = {
        {Answer::ready, PrinterState::ready},
        {Answer::paper_out, PrinterState::paper_out},  // a printer out of paper also pauses
        {Answer::head_open, PrinterState::head_open},
        {Answer::paused, PrinterState::paused},
        {Answer::ribbon_out, PrinterState::ribbon_out},
        {Answer::buffer_full, PrinterState::buffer_full},
        {Answer::head_open_and_paused, PrinterState::head_open},
    };
    for (const auto& c : cases) {
        const std::string text = ScriptedPrinter::status_text(c.answer);
        const HostStatusScan scan = scan_host_status(text);
        ASSERT_TRUE(scan.complete) << text;
        EXPECT_FALSE(scan.malformed);
        EXPECT_EQ(scan.status.state(), c.state) << text;
        // Any shorter part of the answer is not yet an answer.
        for (std::size_t length = 0; length < text.rfind('\x03'); ++length) {
            const HostStatusScan part = scan_host_status(text.substr(0, length));
            ASSERT_FALSE(part.complete || part.malformed) << length;
        }
    }
}

TEST(HostStatus, WhatIsNoStatusIsSaidToBeNone) {
    const std::string ready = ScriptedPrinter::status_text(ScriptedPrinter::Answer::ready);
    const auto frame = [](const std::string& text) { return "\x02" + text + "\x03\r\n"; };
    const std::string second = "001,0,0,0,0,2,6,0,00000000,1,000";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text before the first frame", "OK\r\n" + ready},
        {"a frame inside a frame", "\x02" "030,0\x02" + ready},
        {"too few fields in the first string", frame("030,0,0,0480") + frame(second) + frame("1234,0")},
        {"too few fields in the second string", frame("030,0,0,0480,000,0,0,0,000,0,0,0") + frame("001,0,0") +
                                                    frame("1234,0")},
        {"a flag that is no 0 or 1", frame("030,2,0,0480,000,0,0,0,000,0,0,0") + frame(second) + frame("1234,0")},
        {"an empty flag", frame("030,,0,0480,000,0,0,0,000,0,0,0") + frame(second) + frame("1234,0")},
    };
    for (const auto& c : cases) {
        const HostStatusScan scan = scan_host_status(c.bytes);
        EXPECT_TRUE(scan.malformed) << c.name;
        EXPECT_FALSE(scan.complete) << c.name;
    }
    EXPECT_TRUE(scan_host_status("\r\n" + ready + "tail").complete) << "what follows the third string is not read";
}

TEST(StateChanges, TellsEachNewStateOnceAndAgainAfterReady) {
    const PrinterReport ready{PrinterState::ready, "10.0.0.20:9100"};
    const PrinterReport paper{PrinterState::paper_out, "10.0.0.20:9100"};
    const PrinterReport head{PrinterState::head_open, "10.0.0.20:9100"};
    const PrinterReport silent{PrinterState::no_answer, "10.0.0.20:9100"};
    const struct {
        PrinterReport report;
        bool told;
    } sequence[] = {
        {ready, false}, {paper, true},  {paper, false}, {head, true},   {head, false},
        {paper, true},  {ready, false}, {ready, false}, {paper, true},  {silent, true},
        {silent, false},
    };
    StateChanges changes;
    int step = 0;
    for (const auto& s : sequence) EXPECT_EQ(changes.worth_telling(s.report), s.told) << "step " << step++;
}

TEST(EnglishSentence, OnePerState) {
    const std::string at = "10.0.0.20:9100";
    const struct {
        PrinterState state;
        std::string sentence;
    } cases[] = {
        {PrinterState::ready, "The printer at 10.0.0.20:9100 is ready."},
        {PrinterState::paper_out, "The printer reports: paper out."},
        {PrinterState::head_open, "The printer reports: head open."},
        {PrinterState::ribbon_out, "The printer reports: ribbon out."},
        {PrinterState::paused, "The printer reports: paused."},
        {PrinterState::buffer_full, "The printer reports: buffer full."},
        {PrinterState::no_answer, "The printer did not answer at 10.0.0.20:9100."},
        {PrinterState::unreachable, "The printer cannot be reached at 10.0.0.20:9100."},
        {PrinterState::bad_answer, "The printer at 10.0.0.20:9100 gave an answer that is not a label printer's status."},
    };
    for (const auto& c : cases) EXPECT_EQ(english_sentence({c.state, at}), c.sentence);
}

}  // namespace
}  // namespace tarnvik::printing
