/*
 * Writes pallet labels with write_pallet_label_png across sizes, resolutions and content variants.
 * Each label's PNG header is checked, every barcode is decoded with the external zbarimg tool, and
 * the bars are measured in the pixels. Scanned GS1-128 data is split into application identifiers
 * by elements_of, using fixed_length, and merged into one map that must equal the case's expected
 * elements. barcode_bands finds each drawn barcode as a run of identical rows, so bar widths,
 * heights and quiet zones can be compared with millimetre minima. A second test gives invalid
 * content or zero dpi and requires LabelError with no file left behind.
 */
#include "label_fixture.h"

#include "common/label/pallet_label.h"
#include "common/label/png_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace tarnvik::label::testing {
namespace {

namespace fs = std::filesystem;

// Also names the written file, pallet_<SSCC>.png.
constexpr const char* kSscc = "378912340000000010";
constexpr const char* kGtin = "17891234000016";
constexpr const char* kPalletAddress = "https://v.example.com/00/378912340000000010";

// The baseline content that every case copies and then edits.
PalletLabelContent pallet() {
    PalletLabelContent c;
    c.company_name = "Kestrovan Alimentos Lda.";
    c.company_address = "Rua das Flores 12, 4050-262 Porto";
    c.sscc = kSscc;
    c.gtin = kGtin;
    c.product_name = "Açúcar mascavo orgânico 1 kg";
    c.count = 48;
    // 49440 g is 49.440 kg, which is scanned back under (3103), with three decimals, as the six
    // digits "049440".
    c.net_grams = 49440;
    c.batch = "L2603-A";
    // Encoded as YYMMDD under (15), giving "270901".
    c.best_before = gs1::Day{2027, 9, 1};
    c.address = kPalletAddress;
    return c;
}

// The exit status of command -v is zero only when zbarimg is found on PATH.
bool have_zbarimg() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

std::vector<std::string> scan_lines(const fs::path& image) {
    // The path is single-quoted for the shell and stderr is discarded. Each output line is
    // "TYPE:data".
    std::FILE* pipe = popen(("zbarimg -q '" + image.string() + "' 2>/dev/null").c_str(), "r");
    std::vector<std::string> lines;
    // A failed popen yields no lines, which the caller sees as no barcodes.
    if (pipe == nullptr) return lines;
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The data length after each fixed-length identifier this test meets: 00 is 18, 02 is 14, 310n is
// 6 and 15 is 6. −1 marks a variable-length one such as 37 or 10.
int fixed_length(const std::string& ai) {
    if (ai == "00") return 18;
    if (ai == "02") return 14;
    if (ai.size() == 4 && ai.starts_with("310")) return 6;
    if (ai == "15") return 6;
    return -1;
}

// The elements of what zbar read from a GS1-128 symbol; a variable-length value ends at a
// group separator or at the end.
std::vector<std::pair<std::string, std::string>> elements_of(std::string data) {
    std::vector<std::pair<std::string, std::string>> elements;
    std::size_t i = 0;
    while (i < data.size()) {
        std::string ai = data.substr(i, 2);
        // Identifiers beginning "31" take four digits, e.g. "3103".
        if (ai == "31") ai = data.substr(i, 4);
        i += ai.size();
        const int length = fixed_length(ai);
        // For "02" + 14 digits + "37" "48" GS "10" …, the 02 value is the next 14 characters, and
        // 37's value runs up to the 0x1d separator.
        std::size_t end = length < 0 ? std::min(data.find('\x1d', i), data.size()) : i + static_cast<std::size_t>(length);
        elements.emplace_back(ai, data.substr(i, end - i));
        // The separator is skipped only when present, so a variable value at the very end simply
        // ends with the data.
        i = end + (end < data.size() && data[end] == '\x1d' ? 1 : 0);
    }
    return elements;
}

// One barcode as drawn: the first row of the band, its row count, the narrowest bar in dots, and
// the columns where its first bar starts and its last bar ends.
struct Band {
    int top = 0, height = 0, narrowest_bar = 0, first_bar = 0, last_bar_end = 0;
};

// Runs of identical rows with many bars: the barcodes, top to bottom.
std::vector<Band> barcode_bands(const RgbImage& image) {
    std::vector<Band> bands;
    // Copies one row's bytes, so that whole rows can be compared with ==.
    auto row_of = [&](int y) {
        return std::vector<std::uint8_t>(image.rgb.begin() + static_cast<long>(y) * image.width * 3,
                                         image.rgb.begin() + static_cast<long>(y + 1) * image.width * 3);
    };
    for (int y = 0; y < image.height;) {
        const std::vector<std::uint8_t> row = row_of(y);
        int bars = 0, narrowest = image.width, first = -1, last_end = -1;
        for (int x = 0; x < image.width;) {
            // Only the red channel is checked: a bar is a run of pixels whose red is 0; anything
            // else is background.
            if (row[static_cast<std::size_t>(x) * 3] != 0) { ++x; continue; }
            int end = x;
            while (end < image.width && row[static_cast<std::size_t>(end) * 3] == 0) ++end;
            ++bars;
            narrowest = std::min(narrowest, end - x);
            if (first < 0) first = x;
            last_end = end;
            x = end;
        }
        int end = y + 1;
        while (end < image.height && row_of(end) == row) ++end;
        // Runs with fewer than 25 dark runs or fewer than 20 identical rows are passed over whole.
        if (bars >= 25 && end - y >= 20) bands.push_back({y, end - y, narrowest, first, last_end});
        // Jumps past the whole run, so each band is reported once, top to bottom.
        y = end;
    }
    return bands;
}

// For example, 6 dots at 300 dpi are 6 × 25.4 ÷ 300 = 0.508 mm.
double mm_of(int dots, int dpi) { return dots * 25.4 / dpi; }

using Elements = std::map<std::string, std::string>;

struct Case {
    const char* name;
    PalletLabelSize size;
    int dpi;
    PalletLabelContent content;
    Elements expected;  // over all content barcodes
    bool text_only;
    // When −1, the number of content barcodes is not checked.
    int content_barcodes = -1;  // -1: as many as the width needs
};

std::vector<Case> cases() {
    const Elements full{{"02", kGtin}, {"37", "48"}, {"3103", "049440"}, {"15", "270901"}, {"10", "L2603-A"}};
    std::vector<Case> all;
    for (int dpi : {203, 300, 600}) all.push_back({"A6", PalletLabelSize::a6, dpi, pallet(), full, false});
    all.push_back({"A5", PalletLabelSize::a5, 300, pallet(), full, false});

    PalletLabelContent long_batch = pallet();
    // Expected to leave the label text-only and to drop (10) from the scanned elements, while the
    // other elements still scan.
    long_batch.batch = "LOTE-2026-03-ABCDEFG";
    Elements without_batch = full;
    without_batch.erase("10");
    for (int dpi : {203, 300, 600})
        all.push_back({"long batch on A6", PalletLabelSize::a6, dpi, long_batch, without_batch, true});

    PalletLabelContent no_gtin = pallet();
    no_gtin.gtin.clear();
    // No content elements are expected at all, only the SSCC symbol.
    for (int dpi : {203, 300, 600}) all.push_back({"no GTIN", PalletLabelSize::a6, dpi, no_gtin, {}, false});

    // Room for (37) and (10) in one symbol, an FNC1 between them.
    PalletLabelContent numeric_batch = pallet();
    numeric_batch.batch = "2603";
    // Without a best-before date, exactly one content barcode is expected; the 1 at the end of the
    // case says so.
    numeric_batch.best_before.reset();
    all.push_back({"numeric batch on A5", PalletLabelSize::a5, 300, numeric_batch,
                   {{"02", kGtin}, {"37", "48"}, {"3103", "049440"}, {"10", "2603"}}, false, 1});

    PalletLabelContent heavy = pallet();
    heavy.net_grams = 1234567;
    heavy.best_before.reset();
    Elements heavy_elements = full;
    heavy_elements.erase("3103");
    heavy_elements.erase("15");
    // 1234567 g is 1234.567 kg, too large for six digits with three decimals, so it is expected
    // under (3102) with two decimals: 1234.57 → "123457".
    heavy_elements["3102"] = "123457";
    all.push_back({"above 999.999 kg", PalletLabelSize::a6, 300, heavy, heavy_elements, false});
    return all;
}

using PalletLabel = LabelTest;

TEST_F(PalletLabel, ScannersReadEveryBarcodeAtItsSize) {
    if (!have_zbarimg()) GTEST_SKIP() << "zbarimg is not installed";
    for (const Case& c : cases()) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << c.dpi << " dpi");
        const PalletLabelMade made = write_pallet_label_png(c.content, c.size, c.dpi, directory_);
        // The file is named from the SSCC inside the given directory.
        EXPECT_EQ(made.path, (directory_ / (std::string("pallet_") + kSscc + ".png")).string());
        EXPECT_EQ(made.text_only, c.text_only);
        const PngFile png = read_png(made.path);
        // The pHYs density must match the resolution the label was drawn at.
        EXPECT_EQ(png.ppm_x, pixels_per_metre(c.dpi));
        // A6 is 105 × 148 mm and A5 is 148 × 210 mm, converted with the same truncation as the
        // renderer.
        EXPECT_EQ(png.width, mm_to_px(c.size == PalletLabelSize::a5 ? 148 : 105, c.dpi));
        EXPECT_EQ(png.height, mm_to_px(c.size == PalletLabelSize::a5 ? 210 : 148, c.dpi));

        std::vector<std::string> codes;
        int qr_codes = 0;
        for (const std::string& line : scan_lines(made.path)) {
            // Exactly one QR code must carry the pallet address; every other line must be a Code
            // 128 symbol.
            if (line == std::string("QR-Code:") + kPalletAddress) {
                ++qr_codes;
            } else {
                ASSERT_TRUE(line.starts_with("CODE-128:")) << line;
                // Drops the 9-character "CODE-128:" prefix.
                codes.push_back(line.substr(9));
            }
        }
        EXPECT_EQ(qr_codes, 1);
        Elements found;
        bool sscc_seen = false;
        for (const std::string& code : codes) {
            const auto elements = elements_of(code);
            // The SSCC has a symbol to itself holding only (00).
            if (elements.front().first == "00") {
                EXPECT_EQ(elements.size(), 1u) << code;
                EXPECT_EQ(elements.front().second, kSscc);
                sscc_seen = true;
                continue;
            }
            bool variable_seen = false;
            for (const auto& [ai, value] : elements) {
                // emplace fails for an identifier already seen, so each element may appear in only
                // one symbol.
                EXPECT_TRUE(found.emplace(ai, value).second) << ai << " twice";
                if (fixed_length(ai) < 0)
                    variable_seen = true;
                else
                    EXPECT_FALSE(variable_seen) << "fixed-length (" << ai << ") after a variable-length one in " << code;
            }
        }
        EXPECT_TRUE(sscc_seen);
        if (c.content_barcodes >= 0) {
            // One decoded code is the SSCC's, hence the minus one.
            EXPECT_EQ(static_cast<int>(codes.size()) - 1, c.content_barcodes);
        }
        EXPECT_EQ(found, c.expected);

        // The bars as drawn: one band a barcode, the SSCC's lowest.
        const std::vector<Band> bands = barcode_bands(png.image);
        // Each decoded code must have one band in the pixels; bands run top to bottom, so the last
        // one is the SSCC.
        ASSERT_EQ(bands.size(), codes.size());
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const Band& band = bands[i];
            SCOPED_TRACE(::testing::Message() << "barcode " << i << " from the top");
            EXPECT_GE(mm_of(band.narrowest_bar, c.dpi), 0.495);
            // The smallest whole number of dots that is at least 0.495 mm.
            EXPECT_EQ(band.narrowest_bar, c.dpi == 203 ? 4 : c.dpi == 300 ? 6 : 12);
            // The lowest band, the SSCC, must be at least 31.75 mm tall, and every other band at
            // least 12 mm.
            EXPECT_GE(mm_of(band.height, c.dpi), i + 1 == bands.size() ? 31.75 : 12.0);
            // Each side needs a quiet zone of ten narrowest-bar widths, measured to the image
            // edge.
            EXPECT_GE(band.first_bar, 10 * band.narrowest_bar);
            EXPECT_GE(png.width - band.last_bar_end, 10 * band.narrowest_bar);
        }
    }
}

}  // namespace
}  // namespace tarnvik::label::testing

namespace tarnvik::label::testing {
namespace {

// Every case must throw LabelError before any file is written.
TEST_F(PalletLabel, WhatCannotBeALabelIsAnErrorAndWritesNothing) {
    const struct {
        const char* name;
        void (*change)(PalletLabelContent&);
        int dpi;
    } cases[] = {
        {"wrong SSCC check digit", [](PalletLabelContent& c) { c.sscc = "378912340000000011"; }, 300},
        {"SSCC too short", [](PalletLabelContent& c) { c.sscc = "37891234000000001"; }, 300},
        {"wrong GTIN check digit", [](PalletLabelContent& c) { c.gtin = "17891234000017"; }, 300},
        {"a GTIN and no boxes", [](PalletLabelContent& c) { c.count = 0; }, 300},
        {"a negative weight", [](PalletLabelContent& c) { c.net_grams = -1; }, 300},
        {"no resolution", [](PalletLabelContent&) {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PalletLabelContent content = pallet();
        // Each case edits a fresh copy of the baseline content.
        c.change(content);
        EXPECT_THROW(write_pallet_label_png(content, PalletLabelSize::a6, c.dpi, directory_), LabelError);
        // Checked under the name the label would have had, built from the edited SSCC.
        EXPECT_FALSE(fs::exists(directory_ / ("pallet_" + content.sscc + ".png")));
    }
}

}  // namespace
}  // namespace tarnvik::label::testing
