#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnvik::label {

// 8-bit RGB, row-major, three bytes per pixel.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

inline constexpr int kQrPixelsPerModule = 10;
inline constexpr int kQrQuietModules = 4;

// The QR Code of `text` in byte mode, level M, smallest version: black modules of 10 × 10
// pixels on white with a 4-module quiet zone. Throws LabelError when the text cannot be encoded.
RgbImage encode_qr(const std::string& text);

}  // namespace tarnvik::label
