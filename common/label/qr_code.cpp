/*
 * Turns a text into a QR raster. libqrencode builds the module matrix, and each dark module is
 * painted as a black square on a white RGB canvas that leaves a quiet zone on every side. When the
 * encoder fails, the failure becomes a LabelError whose reason is taken from errno.
 */
#include "common/label/qr_code.h"

#include "common/label/label_error.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarnvik::label {

RgbImage encode_qr(const std::string& text) {
    // A NUL would end the C string handed to the encoder, so only a prefix would be encoded; such
    // text is refused instead.
    if (text.find('\0') != std::string::npos) {
        throw LabelError("cannot encode the QR code: the text contains a NUL character");
    }
    // errno is cleared first, so a failure that sets no errno gets EINVAL below and never a stale
    // value.
    errno = 0;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> symbol(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!symbol) {
        const int error = errno;
        // ERANGE reads as too long. Empty text is named next. Any other errno, or none, goes
        // through strerror.
        std::string reason = error == ERANGE ? "the text is too long"
                             : text.empty()  ? "the text is empty"
                                             : std::strerror(error != 0 ? error : EINVAL);
        throw LabelError("cannot encode the QR code: " + reason);
    }
    const int modules = symbol->width;
    // Example: a 21-module symbol gives (21 + 2 × 4) × 10 = 290 pixels per side.
    const int side = (modules + 2 * kQrQuietModules) * kQrPixelsPerModule;
    RgbImage image;
    image.width = side;
    image.height = side;
    // The canvas starts all white (255), so only dark modules need writing.
    image.rgb.assign(static_cast<std::size_t>(side) * side * 3, 255);
    for (int my = 0; my < modules; ++my) {
        for (int mx = 0; mx < modules; ++mx) {
            // Only the lowest bit of each matrix byte is read, as dark or light.
            if ((symbol->data[my * modules + mx] & 1) == 0) {
                continue;
            }
            const int x0 = (mx + kQrQuietModules) * kQrPixelsPerModule;
            const int y0 = (my + kQrQuietModules) * kQrPixelsPerModule;
            for (int y = y0; y < y0 + kQrPixelsPerModule; ++y) {
                // Pixel (x0, y) starts at byte (y × side + x0) × 3. Module (0, 0) starts at x0 =
                // y0 = 40.
                std::uint8_t* row = image.rgb.data() + (static_cast<std::size_t>(y) * side + x0) * 3;
                std::memset(row, 0, kQrPixelsPerModule * 3);
            }
        }
    }
    return image;
}

}  // namespace tarnvik::label
