#pragma once

#include <array>
#include <cstdint>

namespace tarnvik::label {

// The face that stands in when the TrueType faces cannot be loaded: a hand-drawn 5-column
// bitmap with two rows above the capitals for accents and two below the baseline.
inline constexpr int kBuiltinColumns = 5;
inline constexpr int kBuiltinRows = 11;
inline constexpr int kBuiltinAscenderRows = 9;
inline constexpr int kBuiltinAdvanceColumns = 6;
inline constexpr int kBuiltinScale = 4;  // device pixels per bitmap pixel

struct BitmapGlyph {
    // One byte per row, top row first; bit 4 is the leftmost column.
    std::array<std::uint8_t, kBuiltinRows> rows{};
};

// Printable ASCII and the accented Latin-1 letters; a box for anything else.
const BitmapGlyph& builtin_glyph(char32_t code_point);

}  // namespace tarnvik::label
