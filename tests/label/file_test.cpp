/*
 * Checks the PNG files the label generator writes: pixel size and resolution tag at several dpi
 * values, and a file name built from the token and the fixture's fixed moment. It also covers
 * replacing a same-named file, and shows that a failed write or bad input leaves no file and opens
 * no browser. The fixture's desktop_ records each address handed to the browser, so a test can
 * tell whether that step ran.
 */
#include "label_fixture.h"

#include <png.h>

#include <cmath>
#include <filesystem>

namespace tarnvik::label::testing {
namespace {

namespace fs = std::filesystem;

class LabelFile : public LabelTest {};

TEST_F(LabelFile, IsEightBitRgbWithTheResolutionTag) {
    struct Case {
        int dpi;
        int width, height;
        unsigned pixels_per_metre;
    };
    // The tag rounds to the nearest pixel per metre (72 dpi is 2834.6, not 2834).
    const Case cases[] = {{300, 1181, 708, 11811}, {203, 799, 479, 7992}, {600, 2362, 1417, 23622},
                          {72, 283, 170, 2835},    {96, 377, 226, 3780},  {150, 590, 354, 5906}};
    // Pixels per metre is dpi / 0.0254, so 300 dpi is 11811.02 and the tag holds 11811.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dpi << " dpi");
        const std::string name = generate("AÇÚCAR MASCAVO", "Kestrovan", {}, c.dpi);
        const PngFile file = read_png(name);
        EXPECT_EQ(file.width, c.width);
        EXPECT_EQ(file.height, c.height);
        EXPECT_EQ(file.bit_depth, 8);
        EXPECT_EQ(file.colour_type, PNG_COLOR_TYPE_RGB);
        ASSERT_TRUE(file.has_phys);
        EXPECT_EQ(file.ppm_x, c.pixels_per_metre);
        EXPECT_EQ(file.ppm_y, c.pixels_per_metre);
        EXPECT_EQ(file.phys_unit, PNG_RESOLUTION_METER);
    }
}

TEST_F(LabelFile, IsNamedForTheTokenAndTheMomentAndTheAddressOpens) {
    const std::string name = generate();
    // 49 characters: etiqueta_ (9), the token cut to 20, an underscore, the 15-character date and
    // time, and .png (4).
    EXPECT_EQ(name, "etiqueta_3f2b8c1e-7a4d-4e9b-b_20260305_143007.png");
    EXPECT_EQ(name.size(), 49u);
    EXPECT_TRUE(fs::is_regular_file(name));
    EXPECT_EQ(png_files_in_working_directory(), std::vector<std::string>{name});
    EXPECT_EQ(desktop_->urls, std::vector<std::string>{kAddress});
}

TEST_F(LabelFile, UnsafeCharactersLeaveTheNameButNotTheTokenLine) {
    struct Case {
        const char* token;
        const char* file_name;
        const char* token_line;
    };
    const Case cases[] = {
        {"ab/cd:ef*gh?ij\"kl<mn>op|qr\\st-uvwxyz", "etiqueta_abcdefghijklmnopqrst_20260305_143007.png",
         "LOTE: ab/cd:ef*gh?ij\"kl<mn"},
        {" a/b ", "etiqueta_ab_20260305_143007.png", "LOTE:  a/b "},
        {"../../x", "etiqueta_....x_20260305_143007.png", "LOTE: ../../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(generate("A", "Kestrovan", {}, 300, c.token), c.file_name);
        EXPECT_TRUE(fs::is_regular_file(directory_ / c.file_name));
        const RenderedLabel label = render_label("A", "1", "05/03/2026", "K", address_qr(), c.token, kAddress);
        EXPECT_EQ(label.token_line.text, c.token_line);
    }
}

TEST_F(LabelFile, SameTokenInTheSameSecondReplacesTheFile) {
    const std::string first = generate("PRIMEIRO");
    const std::string second = generate("SEGUNDO");
    EXPECT_EQ(first, second);
    EXPECT_EQ(png_files_in_working_directory(), std::vector<std::string>{second});
    // The file holds the second label's pixels, yet the browser is opened for each call.
    EXPECT_EQ(read_png(second).image.rgb, render("SEGUNDO").image.rgb);
    EXPECT_EQ(desktop_->urls.size(), 2u);
}

TEST_F(LabelFile, AFileThatCannotBeWrittenStopsBeforeTheBrowser) {
    // A folder in the file's place: the rename fails whoever runs the test.
    const std::string name = label_file_name(kToken, kNow);
    fs::create_directory(name);
    EXPECT_THROW(generate(), LabelError);
    EXPECT_TRUE(fs::is_directory(name));
    // Only the folder itself, which carries the .png name, is listed, so no temporary file is left
    // behind.
    EXPECT_EQ(png_files_in_working_directory(), std::vector<std::string>{name});  // no partial file
    EXPECT_TRUE(desktop_->urls.empty());
}

TEST_F(LabelFile, BadInputIsRefusedWithoutWritingAnything) {
    struct Case {
        const char* what;
        LabelSize size;
        int dpi;
        RgbImage qr;
    };
    const RgbImage good = solid_image(10, 10, kWhite);
    // In the last two cases, 0.01 mm at 300 dpi is about 0.12 px, and a 10 × 10 RGB image needs
    // 300 bytes but has 12.
    const Case cases[] = {
        {"zero width", {0, 60}, 300, good},
        {"negative height", {100, -5}, 300, good},
        {"not a number", {std::nan(""), 60}, 300, good},
        {"a fraction of a pixel", {0.01, 0.01}, 300, good},
        {"zero dpi", {100, 60}, 0, good},
        {"empty QR image", {100, 60}, 300, RgbImage{}},
        {"QR pixels missing", {100, 60}, 300, RgbImage{10, 10, std::vector<std::uint8_t>(12, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(generate_label_png("A", "1", "05/03/2026", "K", c.qr, kToken, kAddress, c.size, c.dpi),
                     LabelError);
    }
    EXPECT_TRUE(png_files_in_working_directory().empty());
    EXPECT_TRUE(desktop_->urls.empty());
}

}  // namespace
}  // namespace tarnvik::label::testing
