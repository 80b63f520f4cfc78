/*
 * Checks rendered labels pixel by pixel and position by position: background, watermark, text and
 * link colours, where text hangs from its ascender, how centred text wider than the label is
 * clipped, and how the QR square is scaled into place. Most tests read back the PNG that generate
 * wrote; others compare the PlacedText positions that render returns with layout values. The font
 * tests remove or corrupt face files in the fixture's directory to check fallback to the built-in
 * face, refusal without the bold face, and the order in which face files are looked up.
 */
#include "label_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace tarnvik::label::testing {
namespace {

// Equal channels: black, white, antialiased edges and the watermark all pass.
bool is_grey(Pixel p) { return p.r == p.g && p.g == p.b; }

class LabelPixels : public LabelTest {
protected:
    // Writes the label through generate and reads the PNG back from the returned path.
    RgbImage written_label(LabelSize size = {}) {
        const std::string name = generate("AÇÚCAR MASCAVO", "Kestrovan", size);
        return read_png(name).image;
    }
};

TEST_F(LabelPixels, WhiteBackgroundPaleWatermarkBlackAndBlueText) {
    const RgbImage image = written_label();
    // The default label is 100 × 60 mm at 300 dpi.
    ASSERT_EQ(image.width, 1181);
    ASSERT_EQ(image.height, 708);

    for (auto [x, y] : {std::pair{0, 0}, {1180, 0}, {0, 707}, {1180, 707}}) {
        EXPECT_EQ(pixel_at(image, x, y), kWhite) << x << ", " << y;
    }
    // Rows 640 to 707 must be pure white across the full width.
    for (int y = 640; y < 708; ++y) {  // below the address line nothing is drawn
        for (int x = 0; x < 1181; ++x) {
            ASSERT_EQ(pixel_at(image, x, y), kWhite) << x << ", " << y;
        }
    }

    // Between the producer line and the link lines, left of the QR square, lies only watermark.
    int solid = 0;
    // The region left of qr_x (767) must hold only greys of 242 or lighter, and more than 5000 of
    // its pixels must be exactly the watermark grey.
    for (int y = 300; y < 445; ++y) {
        for (int x = 0; x < 767; ++x) {
            const Pixel p = pixel_at(image, x, y);
            ASSERT_TRUE(is_grey(p) && p.r >= 242) << x << ", " << y;
            solid += p == kWatermarkSolid;
        }
    }
    EXPECT_GT(solid, 5000);

    std::map<std::string, int> counts;
    // The product band starts at padding (35); the watermark greys of 242 and above fall under
    // "other".
    for (int y = 35; y < 140; ++y) {  // the product name, antialiased
        for (int x = 35; x < 767; ++x) {
            const Pixel p = pixel_at(image, x, y);
            counts[p == Pixel{0, 0, 0} ? "black" : is_grey(p) && p.r > 0 && p.r < 242 ? "edge" : "other"]++;
        }
    }
    EXPECT_GT(counts["black"], 10000);
    EXPECT_GT(counts["edge"], 500);

    int blue = 0;
    // Starts at address_y (600); the link text must give more than 1000 pure blue pixels.
    for (int y = 600; y < 625; ++y) {
        for (int x = 0; x < 1181; ++x) {
            blue += pixel_at(image, x, y) == Pixel{0, 0, 255};
        }
    }
    EXPECT_GT(blue, 1000);
}

TEST_F(LabelPixels, TextHangsFromItsAscenderLine) {
    // Liberation Sans at 31 px: ascender ⌈1854 × 31 ÷ 2048⌉ = 29, so the flat foot of the "L"
    // of the token line (y 452) rests on row 480.
    ASSERT_EQ(load_font("arial.ttf", 31).ascender(), 29);
    const RgbImage image = written_label();
    int top = -1, bottom = -1;
    // Columns 767 to 783 are where the token line starts, at qr_x; dark means red below 128.
    for (int y = 440; y < 490; ++y) {  // above the signature line
        for (int x = 767; x < 784; ++x) {
            if (pixel_at(image, x, y).r < 128) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
    }
    EXPECT_EQ(bottom, 452 + 29 - 1);
    // The ink must start below the line itself, not on it.
    EXPECT_GT(top, 452);
}

TEST_F(LabelPixels, PlacesEveryElementWhereTheLayoutSays) {
    // render gives the placements without writing a file.
    const RenderedLabel label = render();
    const auto at = [](const PlacedText& t) { return std::pair{t.x, t.y}; };
    EXPECT_EQ(at(label.product), (std::pair{35, 35}));
    EXPECT_EQ(label.product.text, "AÇÚCAR MASCAVO");
    EXPECT_EQ(at(label.weight), (std::pair{35, 127}));
    EXPECT_EQ(label.weight.text, "Peso Líq: 12.5");
    EXPECT_EQ(at(label.date), (std::pair{35, 169}));
    EXPECT_EQ(label.date.text, "Data de embalagem: 05/03/2026");
    EXPECT_EQ(at(label.producer_caption), (std::pair{35, 211}));
    EXPECT_EQ(label.producer_caption.text, "Produzido por:");
    ASSERT_EQ(label.producer_lines.size(), 1u);
    EXPECT_EQ(at(label.producer_lines[0]), (std::pair{35, 248}));
    EXPECT_EQ(at(label.token_line), (std::pair{767, 452}));
    EXPECT_EQ(label.token_line.text, "LOTE: 3f2b8c1e-7a4d-4e9b-b");
    EXPECT_EQ(at(label.signature), (std::pair{767, 490}));
    EXPECT_EQ(label.signature.text, "POR: __________________");
    EXPECT_EQ(label.link_caption.text, "\U0001F517 Link da etiqueta (acesso local):");
    EXPECT_EQ(label.link_caption.y, 565);
    EXPECT_EQ(label.address.text, kAddress);
    EXPECT_EQ(label.address.y, 600);

    const TextSize mark = text_size("EXEMPLO", load_font("arialbd.ttf", 212));
    // Centred across the full width with the watermark size (212 px). Vertically its middle sits
    // at 318.6, truncated: a height of 150 gives 318.6 − 75 = 243.6 → 243.
    EXPECT_EQ(label.watermark.x, centred_x(1181, mark.width));
    EXPECT_EQ(label.watermark.y, static_cast<int>(318.6 - mark.height / 2.0));
    // Both link lines are centred across the full width, measured in the bold face at info_px 18
    // and link_px 20.
    EXPECT_EQ(label.link_caption.x,
              centred_x(1181, text_size(label.link_caption.text, load_font("arialbd.ttf", 18)).width));
    EXPECT_EQ(label.address.x, centred_x(1181, text_size(kAddress, load_font("arialbd.ttf", 20)).width));
    EXPECT_FALSE(label.default_font);
}

TEST_F(LabelPixels, CentredTextWiderThanTheLabelIsCutAtBothEdges) {
    // 40 ÷ 25.4 × 300 = 472.4 → 472 and 25 mm → 295.3 → 295.
    const LabelSize size{40, 25};  // 472 × 295: the 20-pixel address does not fit
    const RenderedLabel label = render("AÇÚCAR", "Kestrovan", size);
    const int wide = text_size(kAddress, load_font("arialbd.ttf", 20)).width;
    ASSERT_GT(wide, 472);
    EXPECT_EQ(label.address.x, centred_x(472, wide));
    // centred_x goes negative once the text is wider than the label.
    EXPECT_LT(label.address.x, 0);

    const RgbImage image = read_png(generate("AÇÚCAR", "Kestrovan", size)).image;
    ASSERT_EQ(image.width, 472);
    // Counts bluish pixels (blue above 200, red below 128) so that antialiased edges count too,
    // over 25 rows from address_y, cut off at the image bottom.
    const auto blue_in_columns = [&](int from, int to) {
        int count = 0;
        for (int y = label.address.y; y < std::min(image.height, label.address.y + 25); ++y) {
            for (int x = from; x < to; ++x) {
                const Pixel p = pixel_at(image, x, y);
                count += p.b > 200 && p.r < 128;
            }
        }
        return count;
    };
    // Ink in both outer 8-column strips shows the text runs off both sides rather than being
    // shifted to fit.
    EXPECT_GT(blue_in_columns(0, 8), 0);
    EXPECT_GT(blue_in_columns(464, 472), 0);
}

class QrSquare : public LabelTest {};

TEST_F(QrSquare, CoversExactlyItsSquareOverWhateverRanIntoIt) {
    // A colour nothing else on the label uses, so its pixels mark exactly the QR square.
    const Pixel ink{10, 20, 30};
    const RgbImage qr = solid_image(450, 450, ink);
    // A product name long enough to run under the square.
    const std::string name = generate_label_png("AÇÚCAR MASCAVO ORGÂNICO", "12.5", "05/03/2026", "Kestrovan", qr,
                                                kToken, kAddress);
    const RgbImage image = read_png(name).image;
    // Columns 767 to 1169 and rows 35 to 437 inclusive are 403 pixels each way from qr_x, qr_y,
    // the default qr_size.
    for (int y = 35; y <= 437; ++y) {
        for (int x = 767; x <= 1169; ++x) {
            ASSERT_EQ(pixel_at(image, x, y), ink) << x << ", " << y;
        }
    }
    // The ring just outside the square must not carry the ink, so nothing spills past it.
    for (int i = 35; i <= 437; ++i) {
        EXPECT_NE(pixel_at(image, 766, i), ink);
        EXPECT_NE(pixel_at(image, 1170, i), ink);
    }
    for (int i = 767; i <= 1169; ++i) {
        EXPECT_NE(pixel_at(image, i, 34), ink);
        EXPECT_NE(pixel_at(image, i, 438), ink);
    }
}

TEST_F(QrSquare, NearestNeighbourKeepsHardModuleEdges) {
    // 45 cells of 10 pixels onto 403: 43 become 9 pixels wide and 2 become 8.
    const RgbImage board = checkerboard(450, 10);
    const std::string name =
        generate_label_png("A", "12.5", "05/03/2026", "Kestrovan", board, kToken, kAddress);
    const RgbImage image = read_png(name).image;

    // Counts lengths of same-colour runs along row 40 or column 770 inside the square; the first
    // run includes its starting pixel.
    const auto runs = [&](bool horizontal) {
        std::map<int, int> lengths;  // run length → how many
        int length = 0;
        Pixel last = pixel_at(image, 767, 35);
        for (int i = 0; i < 403; ++i) {
            const Pixel p = horizontal ? pixel_at(image, 767 + i, 40) : pixel_at(image, 770, 35 + i);
            if (p == last) {
                ++length;
            } else {
                ++lengths[length];
                length = 1;
                last = p;
            }
        }
        // Flushes the last run, which has no colour change after it.
        ++lengths[length];
        return lengths;
    };
    const std::map<int, int> expected{{8, 2}, {9, 43}};
    EXPECT_EQ(runs(true), expected);
    EXPECT_EQ(runs(false), expected);

    // Each target pixel takes the source pixel at ⌊(t + ½) × 450 ÷ 403⌋ on both axes.
    const auto source = [](int t) { return static_cast<int>(std::floor((t + 0.5) * 450 / 403)); };
    for (int y = 0; y < 403; ++y) {
        for (int x = 0; x < 403; ++x) {
            ASSERT_EQ(pixel_at(image, 767 + x, 35 + y), pixel_at(board, source(x), source(y))) << x << ", " << y;
        }
    }
}

TEST_F(QrSquare, ScansBackToTheAddress) {
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zbarimg is not installed";
    }
    const std::string name = generate();
    // --raw prints only the decoded data, one line per symbol.
    std::FILE* pipe = popen(("zbarimg --raw -q " + name + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // A zero exit status and output of exactly the address plus one newline mean exactly one
    // symbol was read, holding the address.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(output, std::string(kAddress) + "\n");
}

class Fonts : public LabelTest {};

TEST_F(Fonts, WithoutTheRegularFaceTheBuiltInFaceStandsIn) {
    remove_face("arial.ttf");
    const RenderedLabel label = render();
    EXPECT_TRUE(label.default_font);
    // The stand-in moves the watermark; the fixed positions stay.
    const Font builtin = default_font();
    const TextSize mark = text_size("EXEMPLO", builtin);
    EXPECT_EQ(label.watermark.x, centred_x(1181, mark.width));
    EXPECT_EQ(label.watermark.y, static_cast<int>(318.6 - mark.height / 2.0));
    EXPECT_EQ(label.product.y, 35);
    EXPECT_EQ(label.token_line.y, 452);
    // The link lines keep Arial Bold.
    EXPECT_EQ(label.address.x, centred_x(1181, text_size(kAddress, load_font("arialbd.ttf", 20)).width));

    const std::string name = generate();
    const PngFile file = read_png(name);
    EXPECT_EQ(file.width, 1181);
    int solid = 0;
    // Counts pure watermark-grey pixels across the whole image, showing the watermark is still
    // drawn with the built-in face.
    for (std::size_t i = 0; i + 2 < file.image.rgb.size(); i += 3) {
        solid += file.image.rgb[i] == 242 && file.image.rgb[i + 1] == 242 && file.image.rgb[i + 2] == 242;
    }
    EXPECT_GT(solid, 1000);
    // render and then generate both ran, yet only one address was opened; RecordingDesktop
    // captured it.
    EXPECT_EQ(desktop_->urls, std::vector<std::string>{kAddress});
}

TEST_F(Fonts, WithoutTheBoldFaceNothingIsWrittenOrOpened) {
    remove_face("arialbd.ttf");
    try {
        generate();
        FAIL() << "a label was made without its bold face";
    } catch (const LabelError& error) {
        // The error message must name the missing face file.
        EXPECT_NE(std::string(error.what()).find("arialbd.ttf"), std::string::npos) << error.what();
    }
    // Neither a PNG nor an opened address may be left behind.
    EXPECT_TRUE(png_files_in_working_directory().empty());
    EXPECT_TRUE(desktop_->urls.empty());
}

TEST_F(Fonts, AnUnreadableRegularFaceAlsoFallsBack) {
    // The relative name resolves in the test directory, replacing the copied face with bytes that
    // are not a font.
    std::ofstream("arial.ttf", std::ios::trunc) << "not a font";
    EXPECT_THROW(load_font("arial.ttf", 38), LabelError);
    // An unreadable regular face falls back just like a missing one.
    EXPECT_TRUE(render().default_font);
}

TEST_F(Fonts, FaceFilesAreLookedUpInTheWorkingDirectoryFirstThenInTheFontFolders) {
    // Two levels below the listed folder, so the lookup must search beneath each folder.
    const std::filesystem::path nested = directory_ / "fonts" / "truetype" / "liberation";
    std::filesystem::create_directories(nested);
    std::filesystem::copy_file(directory_ / "arialbd.ttf", nested / "arialbd.ttf");
    set_font_folders({directory_ / "fonts"});
    // A copy in the working directory wins and comes back as the bare name.
    EXPECT_EQ(find_face_file("arialbd.ttf"), "arialbd.ttf");
    remove_face("arialbd.ttf");
    EXPECT_EQ(find_face_file("arialbd.ttf"), nested / "arialbd.ttf");
    EXPECT_FALSE(render().default_font);
    set_font_folders({});
    // With no folders listed and no local copy, the lookup returns an empty path.
    EXPECT_TRUE(find_face_file("arialbd.ttf").empty());
}

TEST_F(Fonts, BuiltInFaceMeasuresItsInkAndPenPath) {
    const Font builtin = default_font();
    // 6 columns of 4 pixels per character; the pen path sets the width, the ink the height.
    EXPECT_EQ(text_size("HH", builtin), (TextSize{48, 28}));
    // Spaces advance the pen 24 pixels each but leave no ink, so the height is zero.
    EXPECT_EQ(text_size("  ", builtin), (TextSize{48, 0}));
    // An accent above the capitals and a descender below the baseline both count.
    EXPECT_EQ(text_size("Éy", builtin), (TextSize{48, 44}));
    // Anything outside its repertoire is a box, never nothing.
    EXPECT_EQ(text_size("\U0001F517", builtin), text_size("H", builtin));
}

}  // namespace
}  // namespace tarnvik::label::testing
