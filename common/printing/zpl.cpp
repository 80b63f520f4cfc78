/*
 * Turns a PNG label file into a ZPL II label. read_label_png decodes the file with libpng into
 * 8-bit RGB laid over white. black_and_white thresholds that into a one-bit Bitmap, and zpl_label
 * wraps it between ^XA and ^XZ with its width, length and copies. graphic_field writes each ^GFA
 * field as Z64 (zlib, base64, CRC) or as ASCII run lengths. Before that, graphic_bands cuts a
 * bitmap too large for one field into horizontal bands. Failures throw std::runtime_error.
 */
#include "common/printing/zpl.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace tarnvik::printing {

namespace {

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng's default handlers write to standard error; the caller says what went wrong.
void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped. The error handler must not return to libpng, so png_failed jumps back to
// the setjmp in read_png_stream.
void png_warned(png_structp, png_const_charp) {}

// Kept apart so that libpng's longjmp crosses nothing that owns a resource: the vectors
// are the caller's, sized here before any row is read.
bool read_png_stream(std::FILE* file, LabelImage* image, std::vector<std::uint8_t>* rows,
                     std::vector<png_bytep>* pointers, int* channels) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // Any later libpng error, including one in png_read_info or png_read_image, jumps back here
    // with a nonzero value; both structs are freed and the caller gets false.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // A label is a few thousand dots a side; anything far larger is no label file.
    if (width == 0 || height == 0 || width > 20000 || height > 20000) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // Taken only when both axes give the same dots per metre; otherwise pixels_per_metre stays 0.
    // Example: a file made at 300 dpi carries about 11811 (300 / 0.0254).
    if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER && x == y)
        image->pixels_per_metre = x;
    // These transforms leave 8-bit RGB or RGBA whatever the file held. Palettes and low-bit grey
    // are expanded, tRNS becomes alpha, 16-bit samples are cut to 8, grey is copied into three
    // channels, and png_read_image merges interlaced passes.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *channels = png_get_channels(png, info);
    // Any other channel count is refused rather than read with the wrong row length.
    if (*channels != 3 && *channels != 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    // One contiguous buffer with a pointer for each row, as png_read_image needs. With the 20000
    // limit it stays within 1.6 GB at four channels.
    rows->resize(static_cast<std::size_t>(width) * height * static_cast<std::size_t>(*channels));
    pointers->resize(height);
    for (png_uint_32 row = 0; row < height; ++row)
        (*pointers)[row] = rows->data() + static_cast<std::size_t>(row) * width * static_cast<std::size_t>(*channels);
    png_read_image(png, pointers->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Four characters for each started group of three bytes: 4 bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        text += BASE64[group >> 18];
        text += BASE64[group >> 12 & 63];
        text += BASE64[group >> 6 & 63];
        text += BASE64[group & 63];
    }
    // One byte left gives two characters and two pads; two bytes left give three characters and
    // one pad.
    if (i + 1 == bytes.size()) {
        const unsigned group = bytes[i] << 16;
        text += BASE64[group >> 18];
        text += BASE64[group >> 12 & 63];
        text += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned group = bytes[i] << 16 | bytes[i + 1] << 8;
        text += BASE64[group >> 18];
        text += BASE64[group >> 12 & 63];
        text += BASE64[group >> 6 & 63];
        text += '=';
    }
    return text;
}

std::string z64_data(const std::vector<std::uint8_t>& bits) {
    // compressBound is the worst case for this input; the vector is then shrunk to the size
    // compress2 reports.
    uLongf size = compressBound(bits.size());
    std::vector<std::uint8_t> compressed(size);
    // Level 9 took twice the time of the default for 3 % fewer bytes (scripts/bench/printing).
    if (compress2(compressed.data(), &size, bits.data(), bits.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("the label's graphic could not be compressed");
    compressed.resize(size);
    const std::string text = base64(compressed);
    char crc[8];
    // Written as four upper-case hex digits; the buffer also holds the terminating NUL.
    std::snprintf(crc, sizeof crc, "%04X", static_cast<unsigned>(z64_crc(text)));
    return ":Z64:" + text + ":" + crc;
}

// A repeat count before a hexadecimal digit: g-z for 20 to 400 in twenties, then G-Y
// for 1 to 19.
void append_run(std::string& out, int count, char digit) {
    // Example: 45 becomes h (40) and K (5) before the digit. Counts above 419 are written as
    // several runs of the same digit.
    while (count > 0) {
        const int part = std::min(count, 419);
        if (part >= 20) out += static_cast<char>('g' + part / 20 - 1);
        // A run of one needs no count. After a twenties letter, though, a remainder of one does
        // need G, because the letter alone would mean just the twenty.
        if (part % 20 > 1 || (part % 20 == 1 && part >= 20)) out += static_cast<char>('G' + part % 20 - 1);
        out += digit;
        count -= part;
    }
}

std::string ascii_rle_data(const Bitmap& bitmap) {
    constexpr char HEX[] = "0123456789ABCDEF";
    const int row_bytes = bitmap.bytes_per_row();
    std::string out;
    // Reused for every row; each row overwrites all of it.
    std::string digits(static_cast<std::size_t>(row_bytes) * 2, '0');
    const std::uint8_t* previous = nullptr;
    for (int y = 0; y < bitmap.height; ++y) {
        const std::uint8_t* row = bitmap.bits.data() + static_cast<std::size_t>(y) * row_bytes;
        // A row equal to the last row written becomes ':', which repeats that row.
        if (previous != nullptr && std::memcmp(row, previous, row_bytes) == 0) {
            out += ':';
            continue;
        }
        previous = row;
        for (int i = 0; i < row_bytes; ++i) {
            digits[2 * i] = HEX[row[i] >> 4];
            digits[2 * i + 1] = HEX[row[i] & 15];
        }
        // What stays after the last digit that differs from the row's end: , for zeros, ! for ones.
        std::size_t end = digits.size();
        const char last = digits.back();
        // Only zeros and F can be cut, because only they have a row-end mark. Example: bytes 3C 00
        // 00 give 3C0000, which is trimmed to 3C and followed by a comma; an all-zero row is just
        // a comma.
        if (last == '0' || last == 'F') {
            while (end > 0 && digits[end - 1] == last) --end;
        }
        // Each run of one repeated digit is written through append_run.
        for (std::size_t i = 0; i < end;) {
            std::size_t j = i;
            while (j < end && digits[j] == digits[i]) ++j;
            append_run(out, static_cast<int>(j - i), digits[i]);
            i = j;
        }
        if (end < digits.size()) out += last == '0' ? ',' : '!';
    }
    return out;
}

}  // namespace

LabelImage read_label_png(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    // FileClose closes the file on every path, including the throws.
    std::unique_ptr<std::FILE, FileClose> stream(std::fopen(file.c_str(), "rb"));
    if (!stream) throw std::runtime_error("The label file " + name + " cannot be read.");
    LabelImage image;
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    int channels = 0;
    if (!read_png_stream(stream.get(), &image, &pixels, &rows, &channels))
        throw std::runtime_error("The label file " + name + " is not a PNG image that can be read.");
    // RGB is moved as it is; RGBA is blended over white below.
    if (channels == 3) {
        image.rgb = std::move(pixels);
        return image;
    }
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (std::size_t i = 0, o = 0; i < pixels.size(); i += 4, o += 3) {
        const int alpha = pixels[i + 3];
        for (int c = 0; c < 3; ++c)
            image.rgb[o + c] = static_cast<std::uint8_t>((pixels[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    return image;
}

Bitmap black_and_white(const LabelImage& image) {
    Bitmap bitmap{image.width, image.height, {}};
    bitmap.bits.assign(static_cast<std::size_t>(bitmap.bytes_per_row()) * image.height, 0);
    const std::uint8_t* p = image.rgb.data();
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x, p += 3) {
            // Integer luminance with weights 0.299, 0.587 and 0.114, plus 500 to round. Example:
            // pure blue (0, 0, 255) gives 29, which is under 128.
            const int luminance = (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000;
            // In the watermark band, only dots whose x and y are both multiples of 4 are set, one
            // in every 16.
            const bool black = luminance < 128 || (luminance >= WATERMARK_LOWEST && luminance <= WATERMARK_HIGHEST &&
                                                   x % 4 == 0 && y % 4 == 0);
            if (black) bitmap.set_black(x, y);
        }
    }
    return bitmap;
}

std::uint16_t z64_crc(const std::string& text) {
    std::uint16_t crc = 0;
    for (unsigned char byte : text) {
        // Each byte enters the high half, then eight shifts follow, most significant bit first.
        // "123456789" gives 0x31C3.
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string graphic_field(const Bitmap& bitmap, GraphicEncoding encoding) {
    const std::string total = std::to_string(bitmap.bits.size());
    // For both encodings, the count is the uncompressed bitmap size, written as both the binary
    // and the field byte count. Example: 800 dots by 480 rows gives 100 bytes a row and 48000
    // bytes.
    const std::string data = encoding == GraphicEncoding::z64 ? z64_data(bitmap.bits) : ascii_rle_data(bitmap);
    return "^GFA," + total + "," + total + "," + std::to_string(bitmap.bytes_per_row()) + "," + data;
}

std::vector<Bitmap> graphic_bands(const Bitmap& bitmap) {
    const std::size_t row_bytes = static_cast<std::size_t>(bitmap.bytes_per_row());
    // A zero-width bitmap has no row size to cut by, so it is returned whole.
    if (bitmap.bits.size() <= MAX_GRAPHIC_FIELD_BYTES || row_bytes == 0) return {bitmap};
    // Example: 1181 dots by 709 rows is 148 bytes a row and 104932 bytes in all. That gives bands
    // of 99999 / 148 = 675 rows, then one band of 34.
    const int rows = static_cast<int>(MAX_GRAPHIC_FIELD_BYTES / row_bytes);
    if (rows < 1) throw std::runtime_error("a label row of " + std::to_string(row_bytes) + " bytes is too wide to print");
    std::vector<Bitmap> bands;
    for (int top = 0; top < bitmap.height; top += rows) {
        const int height = std::min(rows, bitmap.height - top);
        const auto begin = bitmap.bits.begin() + static_cast<std::ptrdiff_t>(top * row_bytes);
        bands.push_back({bitmap.width, height, {begin, begin + static_cast<std::ptrdiff_t>(height * row_bytes)}});
    }
    return bands;
}

std::string zpl_label(const Bitmap& bitmap, int copies, GraphicEncoding encoding) {
    std::string job = "^XA^PW" + std::to_string(bitmap.width) + "^LL" + std::to_string(bitmap.height);
    int y = 0;
    for (const Bitmap& band : graphic_bands(bitmap)) {
        // Each band is placed at the sum of the heights above it, so the bands meet without a gap
        // or an overlap.
        job += "^FO0," + std::to_string(y) + graphic_field(band, encoding) + "^FS";
        y += band.height;
    }
    return job + "^PQ" + std::to_string(copies) + "^XZ";
}

}  // namespace tarnvik::printing
