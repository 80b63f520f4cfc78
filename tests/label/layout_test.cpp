/*
 * Checks the pure layout arithmetic against hand-worked numbers: millimetre-to-pixel conversion,
 * centring, and the full position table for two label sizes. It then checks word wrapping and the
 * placement of producer lines using the real bold face under the LabelTest fixture.
 */
#include "label_fixture.h"

#include <cmath>
#include <limits>

namespace tarnvik::label::testing {
namespace {

// Pixels are millimetres ÷ 25.4 × dpi, truncated: 100 mm at 203 dpi is 799.2 → 799, and 60 mm at
// 203 dpi is 479.5 → 479, not 480.
TEST(MmToPx, TruncatesTheProduct) {
    struct Case {
        double millimetres;
        int dpi;
        int pixels;
    };
    const Case cases[] = {
        {100, 300, 1181},  // 1181.10…
        {60, 300, 708},    // 708.66…, never rounded up
        {127, 300, 1500},  // exact
        {100, 203, 799},
        {60, 203, 479},
        {0.05, 300, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mm_to_px(c.millimetres, c.dpi), c.pixels) << c.millimetres << " mm at " << c.dpi << " dpi";
    }
    // Called without a dpi, the conversion uses 300.
    EXPECT_EQ(mm_to_px(60), 708);  // 300 dpi unless told
}

TEST(MmToPx, RefusesWhatIsNoSize) {
    // A negative size, NaN, infinity and a size far beyond any label each throw LabelError.
    for (double millimetres : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e12}) {
        EXPECT_THROW(mm_to_px(millimetres, 300), LabelError) << millimetres;
    }
}

TEST(CentredX, TruncatesTowardZero) {
    // (1181 − 1000) ÷ 2 = 90.5 → 90; with a negative difference the result truncates toward zero,
    // so −2.5 gives −2, not −3.
    EXPECT_EQ(centred_x(1181, 1000), 90);
    EXPECT_EQ(centred_x(1181, 1180), 0);
    EXPECT_EQ(centred_x(10, 15), -2);  // −2.5
    EXPECT_EQ(centred_x(10, 16), -3);
}

TEST(ComputeLayout, DefaultLabelAndASmallerOne) {
    struct Expected {
        int width, height;
        int padding, right_area_width, left_width, line_spacing, producer_step, qr_size, small_gap;
        int bold, semibold, regular, small, watermark;
        int qr_x, weight_y, date_y, caption_y, first_producer_y, token_y, signature_y, link_caption_y, address_y;
    };
    // The rows keep these relations: left_width + right_area_width = width − 2 × padding (686 +
    // 425 = 1111), weight_y = padding + bold, date_y and caption_y each add line_spacing, and
    // first_producer_y adds producer_step to caption_y.
    const Expected cases[] = {
        // 100 × 60 mm at 300 dpi
        {1181, 708, 35, 425, 686, 42, 37, 403, 7, 92, 49, 38, 31, 212, 767, 127, 169, 211, 248, 452, 490, 565, 600},
        // 50 × 30 mm at 300 dpi
        {590, 354, 17, 212, 344, 21, 18, 201, 3, 46, 24, 19, 15, 106, 383, 63, 84, 105, 123, 225, 243, 281, 298},
    };
    for (const Expected& e : cases) {
        // Marks each failure with the label size that produced it.
        SCOPED_TRACE(::testing::Message() << e.width << " × " << e.height);
        const LabelLayout l = compute_layout(e.width, e.height);
        EXPECT_EQ(l.padding, e.padding);
        EXPECT_EQ(l.right_area_width, e.right_area_width);
        EXPECT_EQ(l.left_width, e.left_width);
        EXPECT_EQ(l.line_spacing, e.line_spacing);
        EXPECT_EQ(l.producer_step, e.producer_step);
        EXPECT_EQ(l.qr_size, e.qr_size);
        EXPECT_EQ(l.small_gap, e.small_gap);
        EXPECT_EQ(l.bold_px, e.bold);
        EXPECT_EQ(l.semibold_px, e.semibold);
        EXPECT_EQ(l.regular_px, e.regular);
        EXPECT_EQ(l.small_px, e.small);
        EXPECT_EQ(l.watermark_px, e.watermark);
        // These two sizes are the same at both label sizes; they do not scale.
        EXPECT_EQ(l.info_px, 18);
        EXPECT_EQ(l.link_px, 20);
        EXPECT_EQ(l.qr_x, e.qr_x);
        EXPECT_EQ(l.qr_y, e.padding);
        EXPECT_EQ(l.product_y, e.padding);
        EXPECT_EQ(l.weight_y, e.weight_y);
        EXPECT_EQ(l.date_y, e.date_y);
        EXPECT_EQ(l.caption_y, e.caption_y);
        EXPECT_EQ(l.first_producer_y, e.first_producer_y);
        EXPECT_EQ(l.token_y, e.token_y);
        EXPECT_EQ(l.signature_y, e.signature_y);
        EXPECT_EQ(l.link_caption_y, e.link_caption_y);
        EXPECT_EQ(l.address_y, e.address_y);
    }
}

// Uses the fixture so that the face files are present in the working directory.
class WrapTest : public LabelTest {};

TEST_F(WrapTest, GreedyLinesAgainstTheColumnWidth) {
    const Font font = load_font("arialbd.ttf", 49);
    // Measured with the same font as the wrapping, so it is the exact boundary width.
    const int both = text_size("Kestrovan Alimentos", font).width;

    // A candidate exactly as wide as the column still fits; one pixel less and it breaks.
    EXPECT_EQ(wrap_words("Kestrovan Alimentos", font, both), (std::vector<std::string>{"Kestrovan Alimentos"}));
    EXPECT_EQ(wrap_words("Kestrovan Alimentos", font, both - 1),
              (std::vector<std::string>{"Kestrovan", "Alimentos"}));

    // A first word wider than the column stands alone; the next words start the following line.
    const int narrow = text_size("Kestrovan", font).width - 1;
    // "Kestrovan" alone overflows narrow but is kept as one line; "a b" fits, so the words after
    // it share one line.
    EXPECT_EQ(wrap_words("Kestrovan a b", font, narrow), (std::vector<std::string>{"Kestrovan", "a b"}));

    // White space of any run or kind separates words and never makes a line of its own.
    EXPECT_EQ(wrap_words("  Kestrovan \n\t Alimentos  ", font, both),
              (std::vector<std::string>{"Kestrovan Alimentos"}));
    // Empty and whitespace-only input both give no lines at all.
    EXPECT_TRUE(wrap_words("", font, both).empty());
    EXPECT_TRUE(wrap_words(" \t ", font, both).empty());
}

TEST_F(WrapTest, ProducerLinesStepDownFromTheCaption) {
    const std::string wide(40, 'W');
    // Forty W's are far wider than the left column, so they fill the first line alone and the
    // remaining two words take the second.
    const RenderedLabel label = render("AÇÚCAR", wide + " Kestrovan Alimentos");
    ASSERT_EQ(label.producer_lines.size(), 2u);
    EXPECT_EQ(label.producer_lines[0].text, wide);
    EXPECT_EQ(label.producer_lines[0].x, 35);
    // The first line sits at first_producer_y (248) and padding (35); the next is one
    // producer_step lower, 248 + 37 = 285.
    EXPECT_EQ(label.producer_lines[0].y, 248);
    EXPECT_EQ(label.producer_lines[1].text, "Kestrovan Alimentos");
    EXPECT_EQ(label.producer_lines[1].y, 285);
}

}  // namespace
}  // namespace tarnvik::label::testing
