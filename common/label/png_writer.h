#pragma once

#include "common/label/qr_code.h"

#include <filesystem>

namespace tarnvik::label {

// zlib level of the label files: level 3 compresses this flat image within a sixth of level 6
// in well under half the time. The benchmark's floor compresses at the same level.
inline constexpr int kPngCompressionLevel = 3;

// trunc(dpi ÷ 0.0254 + 0.5): 11811 at 300 dpi.
unsigned pixels_per_metre(int dpi);

// Writes 8-bit RGB PNG with a pHYs chunk of `dpi`, replacing any file of that name; on failure
// throws LabelError and leaves no new file behind.
void write_png(const std::filesystem::path& path, const RgbImage& image, int dpi);

}  // namespace tarnvik::label
