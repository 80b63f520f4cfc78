/*
 * Supplies the helpers shared by the label tests: reading a written PNG back through libpng with
 * its header fields and pHYs chunk, building synthetic RGB images, listing PNG names in the
 * working directory, and the LabelTest fixture. SetUp creates a private temporary directory
 * holding the two font faces and an empty tarnvik.conf, moves into it, and swaps in an empty
 * font-folder list, a RecordingDesktop and a FixedClock at kNow. TearDown hands each previous
 * value back in reverse order and then deletes the directory. generate and render both draw with
 * the same weight and date strings and reuse one QR image, encoded from kAddress on first use.
 */
#include "label_fixture.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>

namespace tarnvik::label::testing {

namespace fs = std::filesystem;

// Lets gtest print a Pixel as "(r, g, b)" in failure messages instead of dumping its bytes.
void PrintTo(const Pixel& pixel, std::ostream* out) {
    *out << "(" << pixel.r << ", " << pixel.g << ", " << pixel.b << ")";
}

namespace {

// Kept apart from the file handling so that libpng's longjmp crosses nothing that owns a resource.
bool read_png_stream(std::FILE* file, PngFile* result) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Any later libpng error longjmps back here. The structs are destroyed and false is returned,
    // possibly with result half filled, which read_png then discards.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    result->width = static_cast<int>(png_get_image_width(png, info));
    result->height = static_cast<int>(png_get_image_height(png, info));
    result->bit_depth = png_get_bit_depth(png, info);
    result->colour_type = png_get_color_type(png, info);
    png_uint_32 x = 0, y = 0;
    int unit = -1;
    // Nonzero only when the file carries a pHYs chunk; otherwise has_phys stays false and the
    // density fields keep their defaults.
    if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
        result->has_phys = true;
        result->ppm_x = x;
        result->ppm_y = y;
        result->phys_unit = unit;
    }
    // Pixels are decoded only for 8-bit RGB, row by row at three bytes a pixel; any other format
    // still returns true, with the header fields set and an empty image.
    if (result->bit_depth == 8 && result->colour_type == PNG_COLOR_TYPE_RGB) {
        RgbImage& image = result->image;
        image.width = result->width;
        image.height = result->height;
        // Widening to size_t before multiplying keeps width × height × 3 from being computed in
        // int.
        image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
        for (int row = 0; row < image.height; ++row) {
            png_read_row(png, image.rgb.data() + static_cast<std::size_t>(row) * image.width * 3, nullptr);
        }
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

// Failures are recorded with ADD_FAILURE rather than thrown, so the calling test carries on with a
// default PngFile (zero size, empty image).
PngFile read_png(const fs::path& path) {
    PngFile result;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return result;
    }
    const bool read = read_png_stream(file, &result);
    // Closed here, outside the longjmp path, whether or not the read succeeded.
    std::fclose(file);
    if (!read) {
        ADD_FAILURE() << "libpng cannot read " << path;
        // A fresh PngFile, so no half-read fields reach the caller.
        return PngFile{};
    }
    return result;
}

Pixel pixel_at(const RgbImage& image, int x, int y) {
    // Row-major, three bytes per pixel: (x 2, y 1) in a 4-pixel-wide image starts at byte (1 × 4 +
    // 2) × 3 = 18.
    const std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
    return {p[0], p[1], p[2]};
}

RgbImage solid_image(int width, int height, Pixel colour) {
    RgbImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        image.rgb.push_back(static_cast<std::uint8_t>(colour.r));
        image.rgb.push_back(static_cast<std::uint8_t>(colour.g));
        image.rgb.push_back(static_cast<std::uint8_t>(colour.b));
    }
    return image;
}

RgbImage checkerboard(int side, int cell) {
    RgbImage image{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 3)};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Parity of the cell indices picks the colour: with cell 10, (15, 3) gives 1 + 0, odd,
            // so white, and (0, 0) is black.
            const std::uint8_t value = ((x / cell + y / cell) % 2 == 0) ? 0 : 255;
            std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * side + x) * 3;
            p[0] = p[1] = p[2] = value;
        }
    }
    return image;
}

std::vector<std::string> png_files_in_working_directory() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::current_path())) {
        const std::string name = entry.path().filename().string();
        // Any name containing ".png" counts, whatever follows it.
        if (name.find(".png") != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

void LabelTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "tarnvik-label-XXXXXX").string();
    // mkdtemp fills in the X's in place and creates the directory. If it fails, the assertion ends
    // SetUp early, previous_directory_ stays empty and TearDown leaves the working directory
    // alone.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    const fs::path faces = "/usr/share/fonts/truetype/liberation2";
    // The faces are copied under the file names that the label code looks up.
    fs::copy_file(faces / "LiberationSans-Regular.ttf", directory_ / "arial.ttf");
    fs::copy_file(faces / "LiberationSans-Bold.ttf", directory_ / "arialbd.ttf");
    // A site folder, so that labels are written into it.
    std::ofstream(directory_ / "tarnvik.conf") << "";
    // Saved before changing directory, so TearDown can return to it.
    previous_directory_ = fs::current_path();
    fs::current_path(directory_);
    // Each setter's returned value is kept and given back in TearDown.
    previous_folders_ = set_font_folders({});
    desktop_ = std::make_shared<RecordingDesktop>();
    previous_desktop_ = set_desktop(desktop_);
    previous_clock_ = set_clock(std::make_shared<FixedClock>(kNow));
}

void LabelTest::TearDown() {
    // Restores in the reverse order of SetUp.
    set_clock(previous_clock_);
    set_desktop(previous_desktop_);
    set_font_folders(previous_folders_);
    if (!previous_directory_.empty()) {
        fs::current_path(previous_directory_);
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

// The test directory is also the working directory, so the label code's lookups no longer find
// this face there.
void LabelTest::remove_face(const char* name) { fs::remove(directory_ / name); }

const RgbImage& LabelTest::address_qr() {
    // Encoded at the first call only and cached in qr_ for the rest of the test.
    if (qr_.rgb.empty()) {
        qr_ = encode_qr(kAddress);
    }
    return qr_;
}

std::string LabelTest::generate(const std::string& product, const std::string& producer, LabelSize size, int dpi,
                                const std::string& token) {
    // The returned string is what tests read back as the written PNG's path.
    return generate_label_png(product, "12.5", "05/03/2026", producer, address_qr(), token, kAddress, size, dpi);
}

RenderedLabel LabelTest::render(const std::string& product, const std::string& producer, LabelSize size, int dpi,
                                const RgbImage* qr) {
    // An explicit qr overrides the cached address QR; the token is always kToken.
    return render_label(product, "12.5", "05/03/2026", producer, qr != nullptr ? *qr : address_qr(), kToken,
                        kAddress, size, dpi);
}

}  // namespace tarnvik::label::testing
