/*
 * Renders GS1 labels and checks them in three ways: by scanning the written PNG with zbarimg where
 * it is installed, by reading the layout render_gs1_label reports, and by comparing pixels.
 * content builds one fixed label whose address carries GTIN, batch, serial and weight, with an
 * optional GS1-128 element string. Each test changes a field or two of it. Further cases cover
 * refused barcode data, the weight text's format, product names that must wrap without losing
 * characters, and the plain label's watermark.
 */
#include "label_fixture.h"

#include "common/paths.h"
#include "common/label/png_writer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarnvik::label::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGs1Address =
    "https://v.example.com/01/09501101530003/10/L2603-A/21/7KQ2M9XW4HB8TC3R?3103=001030&13=260305&15=260901";
// The batch has a variable length and comes last, so nothing follows it in the scanned string
// below, which is this string without brackets.
constexpr const char* kElements = "(01)09501101530003(3103)001030(15)260901(10)L2603-A";
// What zbar gives for a GS1-128 symbol: the elements without brackets, the leading FNC1 left out.
constexpr const char* kScannedElements = "010950110153000331030010301526090110L2603-A";

// barcode_data is set only when barcode is true, so one call gives the label with or without the
// GS1-128 symbol.
Gs1LabelContent content(bool barcode) {
    Gs1LabelContent c;
    c.product_name = "Açúcar mascavo orgânico";
    c.net_kilograms = "1.03";
    c.batch = "L2603-A";
    c.packing_date = "05/03/2026";
    c.best_before = "01/09/2026";
    c.producer = "Kestrovan";
    c.address = kGs1Address;
    if (barcode) c.barcode_data = kElements;
    c.token = kToken;
    return c;
}

// Every symbol zbarimg finds, one "TYPE:data" a line.
std::string scan(const fs::path& image) {
    // -q and the discarded stderr leave only decoded symbols. If the pipe cannot open, the empty
    // result fails any comparison that expects a symbol.
    std::FILE* pipe = popen(("zbarimg -q '" + image.string() + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    return output;
}

// Half-open: columns x0 to x1 - 1 and rows y0 to y1 - 1.
bool all_white(const RgbImage& image, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (pixel_at(image, x, y) != kWhite) return false;
    return true;
}

using Gs1Label = LabelTest;

TEST_F(Gs1Label, ScannersReadTheAddressAndTheElementString) {
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
    const struct {
        int dpi;
        bool barcode;
        int module_dots;
    } cases[] = {{203, false, 0}, {203, true, 2}, {300, false, 0}, {300, true, 3}, {600, true, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dpi << " dpi" << (c.barcode ? " with the barcode" : ""));
        // Cleared each pass so the check below sees only this label's address.
        desktop_->urls.clear();
        const LabelResult result = generate_gs1_label_png(content(c.barcode), {}, c.dpi);
        EXPECT_EQ(result.path, (tarnvik::label_folder() / label_file_name(kToken, kNow)).string());
        EXPECT_FALSE(result.barcode_left_out);
        EXPECT_EQ(desktop_->urls, std::vector<std::string>{kGs1Address});
        const PngFile png = read_png(result.path);
        EXPECT_EQ(png.ppm_x, pixels_per_metre(c.dpi));

        std::string expected = std::string("QR-Code:") + kGs1Address + "\n";
        if (c.barcode) expected += std::string("CODE-128:") + kScannedElements + "\n";
        // The whole output is compared, so an extra or misread symbol fails as well as a missing
        // one.
        EXPECT_EQ(scan(result.path), expected);

        const RenderedGs1Label label = render_gs1_label(content(c.barcode), {}, c.dpi);
        EXPECT_EQ(label.barcode, c.barcode);
        if (!c.barcode) continue;
        EXPECT_EQ(label.module_dots, c.module_dots);
        // At 300 dpi, 10 mm is 10 × 300 / 25.4, about 118 px.
        EXPECT_GE(label.bar_height, mm_to_px(10, c.dpi));
        EXPECT_EQ(label.barcode_text.text, kElements);
        // Ten modules of white on either side of the bars, inside the label, watermark or not.
        const int quiet = 10 * label.module_dots;
        EXPECT_GE(label.barcode_x, 0);
        EXPECT_LE(label.barcode_x + label.barcode_width, png.image.width);
        const int bar_bottom = label.barcode_y + label.bar_height;
        EXPECT_TRUE(all_white(png.image, label.barcode_x, label.barcode_y, label.barcode_x + quiet, bar_bottom));
        EXPECT_TRUE(all_white(png.image, label.barcode_x + label.barcode_width - quiet, label.barcode_y,
                              label.barcode_x + label.barcode_width, bar_bottom));
        // Black just past the left quiet zone puts the first bar exactly where the layout says.
        EXPECT_EQ(pixel_at(png.image, label.barcode_x + quiet, label.barcode_y), (Pixel{0, 0, 0}));  // the first bar
        // Nothing of the text above reaches down into the barcode.
        const PlacedText& last = label.producer_lines.back();
        // The last producer line, extended by head_px, ends above the top of the bars.
        EXPECT_LT(last.y + label.head_px, label.barcode_y);
    }
}

TEST_F(Gs1Label, ALongBatchLeavesTheBarcodeOut) {
    for (int dpi : {203, 300}) {
        SCOPED_TRACE(::testing::Message() << dpi << " dpi");
        Gs1LabelContent c = content(true);
        c.batch = "ABCDEFGHIJKLMNOPQRST";
        c.barcode_data = "(01)09501101530003(3103)001030(15)260901(10)ABCDEFGHIJKLMNOPQRST";
        const LabelResult result = generate_gs1_label_png(c, {}, dpi);
        EXPECT_TRUE(result.barcode_left_out);
        const RenderedGs1Label label = render_gs1_label(c, {}, dpi);
        EXPECT_FALSE(label.barcode);
        // The same label as one made without barcode data.
        c.barcode_data.reset();
        // Pixel-equal to the label without barcode data, so leaving the symbol out leaves no gap
        // or trace.
        EXPECT_TRUE(render_gs1_label(c, {}, dpi).image.rgb == label.image.rgb);
        if (std::system("command -v zbarimg >/dev/null 2>&1") == 0) {
            EXPECT_EQ(scan(result.path), std::string("QR-Code:") + kGs1Address + "\n");
        }
    }
}

TEST_F(Gs1Label, DataTheBarcodeLibraryRefusesIsAnError) {
    // The barcode library's refusal surfaces as LabelError rather than the symbol being left out
    // as it is for a long batch.
    for (const char* data : {"(01)09501101530004(3103)001030(10)L1",    // wrong check digit
                             "(01)09501101530003(3103)001030(15)261301(10)L1",  // month 13
                             "(01)09501101530003(3103)001030(10)L 1"}) {  // a space
        SCOPED_TRACE(data);
        Gs1LabelContent c = content(true);
        c.barcode_data = data;
        EXPECT_THROW(render_gs1_label(c, {}, 300), LabelError);
    }
}

TEST_F(Gs1Label, TheTextLines) {
    const RenderedGs1Label label = render_gs1_label(content(false), {}, 300);
    EXPECT_EQ(label.weight.text, "Peso Líq: 1,030 kg");
    EXPECT_EQ(label.batch.text, "Lote: L2603-A");
    EXPECT_EQ(label.packed.text, "Embalado em: 05/03/2026");
    ASSERT_EQ(label.best_before.size(), 2u);  // too wide for one line at 300 dpi
    EXPECT_EQ(label.best_before[0].text, "Consumir de preferência antes de:");
    EXPECT_EQ(label.best_before[1].text, "01/09/2026");
    EXPECT_EQ(label.producer_caption.text, "Produzido por:");
    ASSERT_EQ(label.producer_lines.size(), 1u);
    EXPECT_EQ(label.producer_lines[0].text, "Kestrovan");

    Gs1LabelContent without = content(false);
    without.best_before.reset();
    const RenderedGs1Label plain = render_gs1_label(without, {}, 300);
    EXPECT_TRUE(plain.best_before.empty());
    // Without a best-before date, the producer caption follows the packing line by the same gap it
    // had below the date's second line.
    EXPECT_EQ(plain.producer_caption.y, label.packed.y + (label.producer_caption.y - label.best_before[1].y));
}

TEST(Gs1Weight, ThreeDecimalsADecimalCommaAndTheUnit) {
    const struct {
        const char* kilograms;
        const char* text;  // nullptr: refused
    } cases[] = {
        {"1.03", "Peso Líq: 1,030 kg"},   {"1.030", "Peso Líq: 1,030 kg"}, {"12.5", "Peso Líq: 12,500 kg"},
        {"0.0005", "Peso Líq: 0,001 kg"}, {"7", "Peso Líq: 7,000 kg"},     {"999.999", "Peso Líq: 999,999 kg"},
        {"1000", nullptr},                {"1,5", nullptr},                {"", nullptr},
        {"-1", nullptr},
    };
    // 0.0005 rounds up to 0,001, 999.999 is accepted while 1000 is refused, and a comma, an empty
    // string or a minus sign are refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kilograms);
        if (c.text == nullptr) {
            EXPECT_THROW(gs1_weight_text(c.kilograms), LabelError);
        } else {
            EXPECT_EQ(gs1_weight_text(c.kilograms), c.text);
        }
    }
    EXPECT_EQ(barcode_module_dots(203), 2);
    EXPECT_EQ(barcode_module_dots(300), 3);
    EXPECT_EQ(barcode_module_dots(600), 6);
}

TEST_F(Gs1Label, TheProductNameIsNeverCut) {
    const struct {
        const char* name;
        std::size_t lines;
    } cases[] = {
        {"Mel", 1},
        {"Açúcar mascavo orgânico", 2},
        {"Açúcar mascavo orgânico de cana da serra, embalagem familiar", 2},
        {"Açúcarmascavoorgânicodecanadaserraembalagemfamiliarextra", 2},  // one word: broken between letters
    };
    // Each name must take the same number of lines at both resolutions.
    for (int dpi : {203, 300}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << dpi << " dpi");
            Gs1LabelContent content_ = content(false);
            content_.product_name = c.name;
            const RenderedGs1Label label = render_gs1_label(content_, {}, dpi);
            ASSERT_EQ(label.product_lines.size(), c.lines);
            const LabelLayout layout = compute_layout(label.image.width, label.image.height, dpi);
            const Font font = load_font("arialbd.ttf", label.head_px);
            std::string joined;
            for (const PlacedText& line : label.product_lines) {
                // Measured in the bold head font, each line's right edge stays inside the left
                // column.
                EXPECT_LE(line.x + text_size(line.text, font).width, layout.padding + layout.left_width) << line.text;
                joined += line.text;
            }
            // Comparing without spaces lets a word split across lines but shows that nothing is
            // dropped or changed beyond upper-casing.
            std::string expected = upper_case(c.name);
            std::erase(expected, ' ');
            std::erase(joined, ' ');
            EXPECT_EQ(joined, expected);
            // The lines stay above the weight line.
            EXPECT_LT(label.product_lines.back().y + label.head_px, label.weight.y + label.head_px / 2);
        }
    }
}

// The default render must match an explicit EXEMPLO watermark pixel for pixel.
TEST_F(LabelTest, TodaysLabelKeepsItsWatermarkUnlessToldOtherwise) {
    const RenderedLabel by_default = render();
    const RenderedLabel exemplo = render_label("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan", address_qr(), kToken,
                                               kAddress, {}, 300, "EXEMPLO");
    EXPECT_TRUE(by_default.image.rgb == exemplo.image.rgb);
    EXPECT_EQ(by_default.watermark.text, "EXEMPLO");

    const RenderedLabel none = render_label("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan", address_qr(), kToken,
                                            kAddress, {}, 300, "");
    // Only the pale watermark's pixels differ: without it they are white, or lighter where ink's
    // edges lay over it.
    int differing = 0, white = 0;
    for (int y = 0; y < none.image.height; ++y) {
        for (int x = 0; x < none.image.width; ++x) {
            const Pixel was = pixel_at(by_default.image, x, y);
            const Pixel now = pixel_at(none.image, x, y);
            if (was == now) continue;
            ++differing;
            white += now == kWhite;
            // Removing the watermark only lightens a pixel, in all three channels at once.
            ASSERT_TRUE(now.r > was.r && now.g > was.g && now.b > was.b) << x << ", " << y;
        }
    }
    EXPECT_GT(white, 5000);
    // The lighter but not white pixels must number under a tenth of the white ones.
    EXPECT_LT(differing - white, white / 10);
}

}  // namespace
}  // namespace tarnvik::label::testing
