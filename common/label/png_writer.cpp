#include "common/label/png_writer.h"

#include "common/label/label_error.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

namespace tarnvik::label {

namespace {

struct PngJob {
    std::FILE* file = nullptr;
    const RgbImage* image = nullptr;
    png_uint_32 pixels_per_metre = 0;
    char message[256] = {};
};

void on_error(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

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
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const RgbImage& image = *job->image;
    png_init_io(png, job->file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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

unsigned pixels_per_metre(int dpi) { return static_cast<unsigned>(dpi / 0.0254 + 0.5); }

namespace {

// Encodes the image into the open file and closes it; the reason when that failed.
std::optional<std::string> write_and_close(std::FILE* file, const RgbImage& image, int dpi) {
    // A label compresses to well under this, so it leaves in one or two writes.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 17);
    PngJob job;
    job.file = file;
    job.image = &image;
    job.pixels_per_metre = pixels_per_metre(dpi);
    bool written = encode(&job);
    std::string reason = job.message;
    if (written && (std::fflush(file) != 0 || std::ferror(file))) {
        written = false;
        reason = std::strerror(errno);
    }
    if (std::fclose(file) != 0 && written) {
        written = false;
        reason = std::strerror(errno);
    }
    if (!written) return reason;
    return std::nullopt;
}

// Renames the partial file over the target; removes it when that fails.
std::optional<std::string> rename_into_place(const std::filesystem::path& partial, const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (!error) return std::nullopt;
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return error.message();
}

// Names a finished unnamed file (`made`: its /proc/self/fd link). A label of that
// name already there (one made again) is replaced whole, through a partial name that
// exists only between two calls.
std::optional<std::string> name_unnamed_file(const std::string& made, const std::filesystem::path& path) {
    if (::linkat(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return std::nullopt;
    if (errno != EEXIST) return std::string(std::strerror(errno));
    std::filesystem::path partial = path;
    partial += ".part";
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    if (::linkat(AT_FDCWD, made.c_str(), AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return std::string(std::strerror(errno));
    return rename_into_place(partial, path);
}

// A file of the folder that has no name until linkat gives it one; -1 where the file
// system cannot make one. Throws when the folder refuses a file of any kind.
int open_unnamed_file(const std::filesystem::path& folder, const std::string& what) {
    if (::access("/proc/self/fd", X_OK) != 0) return -1;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw LabelError(what + std::strerror(errno));
    return fd;
}

}  // namespace

void write_png(const std::filesystem::path& path, const RgbImage& image, int dpi) {
    const std::string what = "cannot write " + path.string() + ": ";
    if (image.width < 1 || image.height < 1 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        throw LabelError(what + "the image is empty or malformed");
    }
    if (dpi < 1 || dpi / 0.0254 > 2147483647.0) {
        throw LabelError(what + "the resolution of " + std::to_string(dpi) + " dpi is out of range");
    }
    // The label is written into a file without a name and named only when whole, so a
    // failure at any point (a full disk, a folder made read-only meanwhile) leaves
    // nothing behind. Where the file system cannot make such a file, a partial file
    // beside the target stands in for it.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (const int unnamed = open_unnamed_file(folder, what); unnamed >= 0) {
        // A second descriptor keeps the file reachable for linkat once the stream is closed.
        const int kept = ::dup(unnamed);
        std::FILE* file = kept < 0 ? nullptr : ::fdopen(unnamed, "wb");
        if (file == nullptr) {
            const int error = errno;
            ::close(unnamed);
            if (kept >= 0) ::close(kept);
            throw LabelError(what + std::strerror(error));
        }
        std::optional<std::string> failure = write_and_close(file, image, dpi);
        if (!failure) failure = name_unnamed_file("/proc/self/fd/" + std::to_string(kept), path);
        ::close(kept);
        if (failure) throw LabelError(what + *failure);
        return;
    }

    std::filesystem::path partial = path;
    partial += ".part";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        throw LabelError(what + std::strerror(errno));
    }
    std::optional<std::string> failure = write_and_close(file, image, dpi);
    if (failure) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
    } else {
        failure = rename_into_place(partial, path);
    }
    if (failure) throw LabelError(what + *failure);
}

}  // namespace tarnvik::label
