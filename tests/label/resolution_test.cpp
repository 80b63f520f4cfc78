#include "label_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace tarnvik::label::testing {
namespace {

namespace fs = std::filesystem;

std::string scanned_text(const std::string& file) {
    std::FILE* pipe = popen(("zbarimg --raw -q " + file + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    return output;
}

class Resolution : public LabelTest {};

TEST_F(Resolution, At300DpiTheLabelIsTheDocumentedOneDotForDot) {
    // docs/label-example.png was drawn by the renderer before labels had a resolution setting.
    const PngFile example = read_png(fs::path(TARNVIK_SOURCE_DIR) / "docs" / "label-example.png");
    const RenderedLabel label = render();
    ASSERT_EQ(label.image.width, example.width);
    ASSERT_EQ(label.image.height, example.height);
    EXPECT_TRUE(label.image.rgb == example.image.rgb) << "the 300-dpi label changed";
    EXPECT_EQ(label.qr.module_dots, 0) << "the 300-dpi QR keeps its 9- and 10-dot modules";
    EXPECT_EQ(label.qr.side, 403);
}

TEST_F(Resolution, At203And600DpiTheSameLabelWithWholeEqualModules) {
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
    const struct {
        int dpi;
        int width, height;  // trunc(mm ÷ 25.4 × dpi), as at 300 dpi
        unsigned pixels_per_metre;
        int module_dots;  // 45 modules (37 and the quiet zone) in the QR area
        int info_px, link_px;
    } cases[] = {
        {203, 799, 479, 7992, 6, 12, 14},
        {300, 1181, 708, 11811, 0, 18, 20},
        {600, 2362, 1417, 23622, 17, 36, 40},
    };
    const RgbImage& qr = address_qr();
    const int modules = qr.width / kQrPixelsPerModule;
    ASSERT_EQ(modules, 45);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dpi << " dpi");
        const std::string name = generate("AÇÚCAR MASCAVO", "Kestrovan", {}, c.dpi);
        const PngFile file = read_png(name);
        EXPECT_EQ(file.width, c.width);
        EXPECT_EQ(file.height, c.height);
        EXPECT_EQ(file.ppm_x, c.pixels_per_metre);
        EXPECT_EQ(file.ppm_y, c.pixels_per_metre);
        EXPECT_EQ(scanned_text(name), std::string(kAddress) + "\n");

        const RenderedLabel label = render("AÇÚCAR MASCAVO", "Kestrovan", {}, c.dpi);
        EXPECT_EQ(label.layout.info_px, c.info_px);
        EXPECT_EQ(label.layout.link_px, c.link_px);
        EXPECT_EQ(label.image.rgb, file.image.rgb);
        EXPECT_EQ(label.qr.module_dots, c.module_dots);
        // The token line and the signature stay on the label: its last columns hold no ink.
        for (int y = label.token_line.y; y < label.signature.y + label.layout.small_px; ++y) {
            for (int x = c.width - 3; x < c.width; ++x) {
                ASSERT_EQ(pixel_at(label.image, x, y), kWhite) << x << ", " << y;
            }
        }
        if (c.module_dots == 0) continue;

        // Every dot of the square is its module's colour, so every module is module_dots wide and high.
        const QrPlacement& q = label.qr;
        EXPECT_EQ(q.side, modules * c.module_dots);
        EXPECT_LE(q.side, label.layout.qr_size);
        EXPECT_GE(q.x, label.layout.qr_x);
        EXPECT_LE(q.x + q.side, label.layout.qr_x + label.layout.qr_size);
        for (int y = 0; y < q.side; ++y) {
            for (int x = 0; x < q.side; ++x) {
                const Pixel source = pixel_at(qr, x / c.module_dots * kQrPixelsPerModule + kQrPixelsPerModule / 2,
                                              y / c.module_dots * kQrPixelsPerModule + kQrPixelsPerModule / 2);
                ASSERT_EQ(pixel_at(label.image, q.x + x, q.y + y), source) << x << ", " << y;
            }
        }
        // Around the square, inside its area, only white: the product name that runs into the
        // area (at 203 dpi) is covered as at 300 dpi, and the quiet zone stays clean.
        for (int y = label.layout.qr_y; y < label.layout.qr_y + label.layout.qr_size; ++y) {
            for (int x = label.layout.qr_x; x < label.layout.qr_x + label.layout.qr_size; ++x) {
                const bool inside = x >= q.x && x < q.x + q.side && y >= q.y && y < q.y + q.side;
                if (!inside) {
                    ASSERT_EQ(pixel_at(label.image, x, y), kWhite) << x << ", " << y;
                }
            }
        }
    }
}

TEST_F(Resolution, PositionsAndTypeFollowTheMillimetres) {
    // The same element lies at the same millimetre at every resolution, give or take the
    // dots that up to three truncations in its rule drop (under 0.4 mm at 203 dpi).
    const RenderedLabel at300 = render();
    for (int dpi : {203, 600}) {
        SCOPED_TRACE(::testing::Message() << dpi << " dpi");
        const RenderedLabel label = render("AÇÚCAR MASCAVO", "Kestrovan", {}, dpi);
        const auto millimetres = [](int dots, int at) { return dots * 25.4 / at; };
        const std::pair<int, int> positions[] = {
            {at300.product.y, label.product.y},         {at300.weight.y, label.weight.y},
            {at300.token_line.y, label.token_line.y},   {at300.signature.y, label.signature.y},
            {at300.link_caption.y, label.link_caption.y}, {at300.address.y, label.address.y},
            {at300.token_line.x, label.token_line.x},   {at300.layout.bold_px, label.layout.bold_px},
            {at300.layout.link_px, label.layout.link_px},
        };
        for (const auto& [dots300, dots] : positions)
            EXPECT_NEAR(millimetres(dots, dpi), millimetres(dots300, 300), 3 * 25.4 / dpi + 25.4 / 300) << dots300;
    }
}

}  // namespace
}  // namespace tarnvik::label::testing
