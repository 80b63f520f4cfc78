#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnvik::printing {

// A label file as it was written: 8-bit RGB and its resolution tag (0 when it has none).
struct LabelImage {
    int width = 0;
    int height = 0;
    unsigned pixels_per_metre = 0;
    std::vector<std::uint8_t> rgb;
};

// Reads a PNG file into 8-bit RGB (grey, palette, 16-bit and alpha are converted; alpha
// over white). Throws std::runtime_error naming the file when it cannot be read.
LabelImage read_label_png(const std::filesystem::path& file);

// One bit a dot, 1 printing black, rows padded to whole bytes, the leftmost dot in
// the high bit: what a ^GF graphic field holds.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;

    int bytes_per_row() const { return (width + 7) / 8; }
    bool black(int x, int y) const {
        return (bits[static_cast<std::size_t>(y) * bytes_per_row() + x / 8] >> (7 - x % 8)) & 1;
    }
    void set_black(int x, int y) {
        bits[static_cast<std::size_t>(y) * bytes_per_row() + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
};

// Black where the luminance is under half; pure black and white (the QR code) come
// through exactly, blue text is black. The pale watermark (luminance from
// WATERMARK_LOWEST to WATERMARK_HIGHEST; 242 where its glyphs are solid) becomes a light
// regular pattern of one dot in every 4 × 4, about the 5 % grey it has on screen.
inline constexpr int WATERMARK_LOWEST = 224;
inline constexpr int WATERMARK_HIGHEST = 248;
Bitmap black_and_white(const LabelImage& image);

// How the graphic field's data is written.
enum class GraphicEncoding {
    z64,        // :Z64: zlib, then base64, then ":" and the CRC-16 of the base64 text
    ascii_rle,  // hexadecimal with repeat counts (G-Y, g-z) and the row marks , ! :
};

// The CRC that ends a Z64 field: CRC-16 with polynomial 0x1021 and start 0 (XMODEM),
// over the base64 text.
std::uint16_t z64_crc(const std::string& text);

// ^GFA,<bytes>,<bytes>,<bytes per row>,<data>
std::string graphic_field(const Bitmap& bitmap, GraphicEncoding encoding);

// The most bytes one ^GF field may hold.
inline constexpr std::size_t MAX_GRAPHIC_FIELD_BYTES = 99999;

// The bitmap cut across into bands of whole rows, each within MAX_GRAPHIC_FIELD_BYTES; a bitmap
// that fits one field stays whole.
std::vector<Bitmap> graphic_bands(const Bitmap& bitmap);

// One ZPL II label holding nothing but the bitmap and the copies:
// ^XA^PW<width>^LL<height>^FO0,0^GFA,...^FS^PQ<copies>^XZ, or with a larger bitmap one
// ^FO0,<y>^GFA,...^FS for each band, top to bottom.
std::string zpl_label(const Bitmap& bitmap, int copies, GraphicEncoding encoding = GraphicEncoding::z64);

}  // namespace tarnvik::printing
