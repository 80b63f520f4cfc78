/*
 * Checks the ZPL pieces the socket printer builds on: the Z64 CRC, the ASCII run-length text, and
 * the split of a bitmap into graphic fields of at most 99,999 bytes. It also covers the
 * black-and-white threshold with its watermark grid, the reading of the three-string ~HS answer,
 * StateChanges and the English sentences. Most tests go round a loop: a Bitmap becomes a field or
 * job through graphic_field or zpl_label, the test decoder reads it back, and the decoded dots
 * must equal the input. The decoder is itself shown to refuse jobs a printer would not take, so a
 * round trip through it carries weight.
 */
#include "common/printing/printer_status.h"
#include "common/printing/zpl.h"
#include "tests/printing/label_files.h"
#include "tests/support/scripted_printer.h"
#include "tests/support/zpl_decoder.h"

#include <gtest/gtest.h>

#include <random>

namespace tarnvik::printing {
namespace {

using test::ScriptedPrinter;

// Builds a Bitmap from rows of packed bytes, eight dots per byte, with the height set to the
// number of rows. Each row must already hold bytes_per_row bytes, because rows are appended as
// given.
Bitmap bitmap_of_rows(int width, const std::vector<std::vector<std::uint8_t>>& rows) {
    Bitmap bitmap{width, static_cast<int>(rows.size()), {}};
    for (const auto& row : rows) bitmap.bits.insert(bitmap.bits.end(), row.begin(), row.end());
    return bitmap;
}

TEST(Z64, TheCrcIsXmodemsOverTheBase64Text) {
    EXPECT_EQ(z64_crc("123456789"), 0x31C3);  // the CRC's published check value
    // An empty text gives 0, so the register starts at zero.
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
    // In the data, ',' ends a row whose rest is white, '!' a row whose rest is black, and ':'
    // repeats the row before. A run of one hex digit takes count letters before it: G to Y stand
    // for 1 to 19, g to z for 20 to 400 in twenties. So 600 digits are z Y (400 + 19), then o G
    // (180 + 1); a run of 21 is gG. Row bytes 00 FF give H0! (two zeros, then all black).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The header is ^GFA, the uncompressed byte count twice, the bytes per row, and then the
        // data.
        const std::string field = graphic_field(c.bitmap, GraphicEncoding::ascii_rle);
        const std::string total = std::to_string(c.bitmap.bits.size());
        EXPECT_EQ(field, "^GFA," + total + "," + total + "," + std::to_string(c.bitmap.bytes_per_row()) + "," + c.data);
    }
}

TEST(GraphicField, BothEncodingsDecodeBackToTheSameDots) {
    // A fixed seed keeps the random bitmaps the same on every run.
    std::mt19937 random(22);
    // Widths 1, 7, 13 and 799 are not multiples of 8, so the last byte of each row carries padding
    // bits.
    for (int width : {1, 7, 13, 64, 799}) {
        // Shares 0 and 1 give all-white and all-black rows, the cases for ',' and '!'.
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
                // The decoded bytes must equal the input bytes, padding bits included.
                EXPECT_EQ(decoded.bits, bitmap.bits);
            }
        }
    }
}

TEST(GraphicBands, NoFieldOver99999Bytes) {
    const struct {
        const char* name;
        int width, height;
        std::vector<int> band_rows;
    } cases[] = {
        {"exactly 99,999 bytes: one field", 24, 33333, {33333}},
        {"one row more: two", 24, 33334, {33333, 1}},
        {"203 dpi label, 79,900 bytes", 799, 479, {479}},
        {"300 dpi label, 104,784 bytes", 1181, 708, {675, 33}},
        {"600 dpi label, 419,432 bytes", 2362, 1417, {337, 337, 337, 337, 69}},
    };
    // With b bytes per row, a band holds 99,999 / b rows, rounded down. Width 24 gives 3 bytes, so
    // 33,333 rows exactly fill one field and one more row spills into a second. Width 1181 gives
    // 148 bytes: 675 rows (99,900 bytes) per band and 708 - 675 = 33 left. Width 2362 gives 296
    // bytes: four bands of 337 rows and 69 left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bitmap{c.width, c.height, {}};
        bitmap.bits.resize(static_cast<std::size_t>(bitmap.bytes_per_row()) * c.height);
        // The byte pattern changes along the buffer, so a band put out of place or cut at the
        // wrong row changes the decoded bits.
        for (std::size_t i = 0; i < bitmap.bits.size(); ++i) bitmap.bits[i] = static_cast<std::uint8_t>(i * 131 % 251);
        std::vector<int> rows;
        for (const Bitmap& band : graphic_bands(bitmap)) {
            // Every band stays within the limit and keeps the full width; the bitmap is split by
            // rows only.
            EXPECT_LE(band.bits.size(), MAX_GRAPHIC_FIELD_BYTES);
            EXPECT_EQ(band.width, c.width);
            rows.push_back(band.height);
        }
        EXPECT_EQ(rows, c.band_rows);
        // The whole job must decode to as many fields as graphic_bands gave, stacked back into the
        // original bits.
        const test::DecodedLabel decoded = test::decode_zpl(zpl_label(bitmap, 1));
        EXPECT_EQ(decoded.bands.size(), c.band_rows.size());
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.bits, bitmap.bits);
    }
}

// Both layouts at every resolution, in both encodings: the bands decode to the label file's
// own black-and-white picture, dot for dot.
TEST(GraphicBands, LabelFilesDecodeToTheirThresholdedPicture) {
    testing::LabelFiles files;
    for (int dpi : {203, 300, 600}) {
        for (const char* layout : {"today's", "GS1", "GS1 with barcode"}) {
            const std::string name = layout;
            const std::filesystem::path file =
                name == "today's" ? files.make("3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348", dpi)
                                  : files.make_gs1(dpi, name == "GS1 with barcode");
            // The reference is black_and_white applied to the PNG itself, so this checks banding
            // and encoding, not the threshold.
            const Bitmap bitmap = black_and_white(read_label_png(file));
            for (const auto encoding : {GraphicEncoding::z64, GraphicEncoding::ascii_rle}) {
                SCOPED_TRACE(::testing::Message() << layout << " label at " << dpi << " dpi, "
                                                  << (encoding == GraphicEncoding::z64 ? "Z64" : "ASCII"));
                const test::DecodedLabel decoded = test::decode_zpl(zpl_label(bitmap, 1, encoding));
                // One, two and five fields at 203, 300 and 600 dpi, the same split the socket test
                // expects of a printed label.
                EXPECT_EQ(decoded.bands.size(), dpi == 203 ? 1u : dpi == 300 ? 2u : 5u);
                for (const test::DecodedBand& band : decoded.bands) EXPECT_LE(band.bytes, 99999);
                EXPECT_EQ(decoded.print_width, bitmap.width);
                EXPECT_EQ(decoded.label_length, bitmap.height);
                EXPECT_EQ(decoded.height, bitmap.height);
                // EXPECT_TRUE on the comparison keeps gtest from printing both large vectors when
                // it fails.
                EXPECT_TRUE(decoded.bits == bitmap.bits);
            }
        }
    }
}

// The A6 pallet label goes through the same path: every field within 99,999 bytes, the
// decoded dots those of the file, and the barcodes still read from what the printer gets.
TEST(GraphicBands, PalletLabelsDecodeToTheirPictureAndScan) {
    testing::LabelFiles files;
    for (int dpi : {203, 300, 600}) {
        const std::filesystem::path file = files.make_pallet(dpi);
        const Bitmap bitmap = black_and_white(read_label_png(file));
        for (const auto encoding : {GraphicEncoding::z64, GraphicEncoding::ascii_rle}) {
            SCOPED_TRACE(::testing::Message() << "pallet label at " << dpi << " dpi, "
                                              << (encoding == GraphicEncoding::z64 ? "Z64" : "ASCII"));
            const test::DecodedLabel decoded = test::decode_zpl(zpl_label(bitmap, 1, encoding));
            for (const test::DecodedBand& band : decoded.bands) EXPECT_LE(band.bytes, 99999);
            EXPECT_EQ(decoded.print_width, bitmap.width);
            EXPECT_EQ(decoded.label_length, bitmap.height);
            EXPECT_EQ(decoded.height, bitmap.height);
            EXPECT_TRUE(decoded.bits == bitmap.bits);
            // Only the Z64 pass is scanned, the dots being the same in both encodings, and only
            // where zbarimg is installed.
            if (encoding != GraphicEncoding::z64 || std::system("command -v zbarimg >/dev/null 2>&1") != 0) continue;
            const std::string pgm = (files.folder() / ("printed_" + std::to_string(dpi) + ".pgm")).string();
            test::write_pgm(decoded, bitmap.width, pgm);
            const std::string scanned = testing::scanned_text(pgm);
            // Each expected barcode payload must appear somewhere in zbarimg's output; order and
            // any other text do not matter.
            for (const char* data : {"00378912340000000010", "02178912340000163748", "310304944015270901",
                                     "10L2603-A", "https://v.example.com/00/378912340000000010"}) {
                EXPECT_NE(scanned.find(data), std::string::npos) << data << " not in " << scanned;
            }
        }
    }
}

TEST(ZplDecoder, RefusesWhatAPrinterWouldNot) {
    // One byte wide and two rows high, so each copy of this field covers rows y and y + 1.
    Bitmap small{8, 2, {0x81, 0x42}};
    const std::string field = graphic_field(small, GraphicEncoding::ascii_rle);
    const struct {
        const char* name;
        std::string job;
        const char* error;
    } cases[] = {
        {"a field over the limit", "^XA^FO0,0^GFA,100000,100000,10,," + std::string("^FS^XZ"),
         "ZPL: a ^GF of 100000 bytes, over the 99,999 a field holds"},
        {"two fields on the same rows", "^XA^FO0,0" + field + "^FS^FO0,1" + field + "^FS^XZ",
         "ZPL: a ^GF over the rows of the one before"},
        {"a field off the left edge", "^XA^FO8,0" + field + "^FS^XZ", "ZPL: a ^GF not at x 0"},
    };
    // The first job claims 100,000 bytes, one over the limit. The second field starts at row 1,
    // inside the two rows of the first. The third starts at x 8, where every field must start at x
    // 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            test::decode_zpl(c.job);
            ADD_FAILURE() << "decoded";
        } catch (const std::runtime_error& error) {
            // The decoder's message is compared word for word.
            EXPECT_STREQ(error.what(), c.error);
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
    // A grey of v,v,v has luma v, which places the boundaries. Below 128 is black everywhere. From
    // 224 to 248 is watermark: black at (0, 0) on the 4×4 grid, white at (1, 2). At 200 and at 249
    // or more the dot is white. Pure blue counts as ink.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A 4×4 image of one colour; (0, 0) probes a grid point and (1, 2) a point off the grid.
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
        // The scripted printer's full answer for the state, all three framed strings.
        const std::string text = ScriptedPrinter::status_text(c.answer);
        const HostStatusScan scan = scan_host_status(text);
        ASSERT_TRUE(scan.complete) << text;
        EXPECT_FALSE(scan.malformed);
        // With head open and paused both set, the state reads as head open.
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
    // Frames a string as the answer does: STX, the text, ETX, then CR LF.
    const auto frame = [](const std::string& text) { return "\x02" + text + "\x03\r\n"; };
    // A well-formed second string, so the cases that break the first string are about that string
    // alone.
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
    // Each case must come back malformed and not complete, so it is reported rather than waited
    // on.
    for (const auto& c : cases) {
        const HostStatusScan scan = scan_host_status(c.bytes);
        EXPECT_TRUE(scan.malformed) << c.name;
        EXPECT_FALSE(scan.complete) << c.name;
    }
    // CR LF ahead of the first frame is accepted, and bytes after the third string are left
    // unread.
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
    // worth_telling is true when the state differs from the one before it and is not ready. Ready
    // is never told, but after it the same non-ready state is told again.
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
    // States the printer reports about itself name no address; ready, no answer, unreachable and
    // bad answer carry it.
    for (const auto& c : cases) EXPECT_EQ(english_sentence({c.state, at}), c.sentence);
}

}  // namespace
}  // namespace tarnvik::printing
