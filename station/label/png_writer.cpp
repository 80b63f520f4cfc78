/*
 * Writes an RGB image as an 8-bit PNG through libpng, storing the print resolution as pixels per
 * metre. write_png checks the image and the dpi, opens a .part file beside the target, and hands
 * the file, image and resolution to encode in a PngJob. A libpng error goes to on_error, which
 * copies the message into the job and longjmps back to encode's setjmp. After encoding, stream and
 * close errors are checked, and only a fully written file is renamed over the target. Any failure
 * removes the partial file and throws LabelError with the first reason.
 */
#include "station/label/png_writer.h"

#include "station/label/label_error.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace tarnvik::label {

namespace {

// Reaches on_error through libpng's error pointer. The message is a fixed char array, so filling
// it creates no C++ object for a longjmp to skip.
struct PngJob {
    std::FILE* file = nullptr;
    const RgbImage* image = nullptr;
    png_uint_32 pixels_per_metre = 0;
    char message[256] = {};
};

// This handler must not return to libpng; png_longjmp resumes at encode's setjmp with the value 1.
void on_error(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop the write.
void on_warning(png_structp, png_const_charp) {}

// Holds nothing that needs unwinding, so libpng's longjmp may leave it at any point.
bool encode(PngJob* job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, on_error, on_warning);
    if (png == nullptr) {
        std::snprintf(job->message, sizeof job->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(job->message, sizeof job->message, "out of memory");
        return false;
    }
    // A nonzero return means on_error has jumped here. The message is already set, so only the
    // structs are freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const RgbImage& image = *job->image;
    png_init_io(png, job->file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The pHYs chunk records the resolution, so the PNG carries its print size.
    png_set_pHYs(png, info, job->pixels_per_metre, job->pixels_per_metre, PNG_RESOLUTION_METER);
    png_set_compression_level(png, kPngCompressionLevel);
    png_set_compression_buffer_size(png, 1 << 16);
    // The label is flat white with black text: unfiltered rows compress as well as any filter
    // and skip the cost of trying them all.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, image.rgb.data() + stride * static_cast<std::size_t>(y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// Rounds to the nearest whole number: 300 dpi is 11811.02, which becomes 11811 pixels per metre.
unsigned pixels_per_metre(int dpi) { return static_cast<unsigned>(dpi / 0.0254 + 0.5); }

void write_png(const std::filesystem::path& path, const RgbImage& image, int dpi) {
    const std::string what = "cannot write " + path.string() + ": ";
    if (image.width < 1 || image.height < 1 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        throw LabelError(what + "the image is empty or malformed");
    }
    // The upper bound keeps the pixels-per-metre value within the signed 32-bit range.
    if (dpi < 1 || dpi / 0.0254 > 2147483647.0) {
        throw LabelError(what + "the resolution of " + std::to_string(dpi) + " dpi is out of range");
    }
    // Written beside the target and renamed over it, so a failure never leaves half a label.
    std::filesystem::path partial = path;
    partial += ".part";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        throw LabelError(what + std::strerror(errno));
    }
    // A label compresses to well under this, so it leaves in one or two writes.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 17);
    PngJob job;
    job.file = file;
    job.image = &image;
    job.pixels_per_metre = pixels_per_metre(dpi);
    bool written = encode(&job);
    // On success the message is empty; on failure it holds libpng's text or "out of memory".
    std::string reason = job.message;
    // ferror catches write failures that stdio recorded without libpng reporting them.
    if (written && std::ferror(file)) {
        written = false;
        reason = std::strerror(errno);
    }
    // fclose flushes the buffer and can fail at that point. The `written` guard keeps only the
    // first reason.
    if (std::fclose(file) != 0 && written) {
        written = false;
        reason = std::strerror(errno);
    }
    std::error_code error;
    if (written) {
        // The error_code overload makes rename report failure instead of throwing, so the partial
        // file is still removed below.
        std::filesystem::rename(partial, path, error);
        if (error) {
            written = false;
            reason = error.message();
        }
    }
    if (!written) {
        // Removal uses the error_code overload, so a failure to delete the partial file does not
        // replace the LabelError.
        std::filesystem::remove(partial, error);
        throw LabelError(what + reason);
    }
}

}  // namespace tarnvik::label
