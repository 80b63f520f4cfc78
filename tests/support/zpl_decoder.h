#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnvik::test {

// One ^FO/^GF pair: where the field was put and how many rows it held.
struct DecodedBand {
    int x = 0, y = 0;
    int rows = 0;
    int bytes = 0;  // the field's byte count
};

// A ZPL label read back the way a printer would: the commands in order and the graphic
// fields, each at its ^FO, laid into one bitmap. Written apart from the station's encoder,
// from the command descriptions, so that the two check each other.
struct DecodedLabel {
    std::vector<std::string> commands;  // "^XA", "^PW", ... in order, without parameters
    int print_width = 0;                // ^PW
    int label_length = 0;               // ^LL
    int copies = 0;                     // ^PQ
    int field_x = -1, field_y = -1;     // the first ^FO
    std::vector<DecodedBand> bands;     // every ^GF in order
    std::string encoding;               // "Z64" or "ASCII"
    int width = 0;                      // bytes per row × 8
    int height = 0;
    int bytes_per_row = 0;
    std::vector<std::uint8_t> bits;     // 1 black, leftmost dot in the high bit

    bool black(int x, int y) const {
        return (bits[static_cast<std::size_t>(y) * bytes_per_row + x / 8] >> (7 - x % 8)) & 1;
    }
};

// Throws std::runtime_error saying what is wrong: an unknown command, a bad count, a
// field over 99,999 bytes, a CRC that does not match, data that does not fill the field,
// fields of different widths, not at x 0 or overlapping.
DecodedLabel decode_zpl(const std::string& job);

// The decoded graphic as a PGM image (black 0, white 255) of `width` dots, for zbarimg.
void write_pgm(const DecodedLabel& label, int width, const std::string& path);

}  // namespace tarnvik::test
