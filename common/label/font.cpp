/*
 * Turns UTF-8 text into pixel coverage bitmaps placed along a baseline, using FreeType faces read
 * from files or, through default_font, the built-in bitmap face enlarged four times.
 * FontLoader::load resolves the face file and reuses the thread's earlier Font::Impl for the same
 * file state and pixel size. Otherwise load_afresh reads the file's bytes and opens a FreeType
 * memory face over them. Each Impl renders glyphs on first use and keeps them, and Font::layout
 * places the inked ones in whole pixels from a 26.6 fixed-point pen. The FreeType library and the
 * Impl cache are per thread, while the folder list is shared by the whole process.
 */
#include "common/label/font.h"

#include "common/paths.h"

#include "common/label/builtin_font.h"
#include "common/label/label_error.h"
#include "common/label/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace tarnvik::label {

namespace {

// Builds a switch from FreeType's error-list macros, so each listed code returns its message. The
// header guard is undefined so that the list expands again even if the header was read before.
// Codes outside the list fall through to a generic text carrying the number.
std::string freetype_message(FT_Error error) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (FT_ERROR_BASE(error)) {
#define FT_ERRORDEF(e, v, s) \
    case v:                  \
        return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
    char text[48];
    std::snprintf(text, sizeof text, "FreeType error %d", static_cast<int>(error));
    return text;
}

using Library = std::shared_ptr<FT_LibraryRec_>;

// Fonts alive at the same time share one FreeType instance; none outlives the last font.
Library freetype() {
    // The pointer is weak, so the library is released with the last font holding it and made anew
    // on the next call. It is thread_local, so each thread creates and uses its own instance.
    static thread_local std::weak_ptr<FT_LibraryRec_> shared;
    if (Library library = shared.lock()) {
        return library;
    }
    FT_Library raw = nullptr;
    if (FT_Error error = FT_Init_FreeType(&raw)) {
        throw LabelError("cannot start FreeType: " + freetype_message(error));
    }
    Library library(raw, FT_Done_FreeType);
    shared = library;
    return library;
}

// One glyph in a font's cache. advance is in 26.6 units, 64 per pixel. index is 0 for the built-in
// face and for code points the face lacks, and an index of 0 turns kerning off.
struct CachedGlyph {
    GlyphBitmap bitmap;
    int left = 0;  // bitmap's left edge from the pen position
    int top = 0;   // bitmap's top edge from the reference point, downwards
    long advance = 0;
    FT_UInt index = 0;
};

}  // namespace

// Shared by every copy of a Font and by the per-thread cache in FontLoader::load. When face is
// null, glyphs come from builtin_glyph.
struct Font::Impl {
    // Declared before the face, which uses both, so that the face is released first.
    Library library;
    // FT_New_Memory_Face reads from this buffer without copying it, so the Impl holds a share of
    // the bytes for as long as its face exists.
    std::shared_ptr<const std::vector<FT_Byte>> bytes;
    FT_Face face = nullptr;
    int pixel_size = 0;
    int ascender = 0;
    bool kerning = false;
    // unordered_map keeps references valid across inserts. The PlacedGlyph pointers returned by
    // layout point into this map, so they are usable only while some Font sharing this Impl is
    // alive.
    std::unordered_map<char32_t, CachedGlyph> glyphs;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
    }

    const CachedGlyph& glyph(char32_t code_point) {
        auto found = glyphs.find(code_point);
        if (found != glyphs.end()) {
            return found->second;
        }
        CachedGlyph cached = face != nullptr ? render_outline(code_point) : render_builtin(code_point);
        return glyphs.emplace(code_point, std::move(cached)).first->second;
    }

    CachedGlyph render_outline(char32_t code_point) {
        CachedGlyph cached;
        cached.index = FT_Get_Char_Index(face, code_point);
        // A glyph that will not load or render is drawn as nothing rather than failing the label.
        if (FT_Load_Glyph(face, cached.index, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP) != 0) {
            return cached;
        }
        const FT_GlyphSlot slot = face->glyph;
        cached.advance = slot->advance.x;
        const FT_Bitmap& bitmap = slot->bitmap;
        // Glyphs without ink, such as the space, and pixel modes other than 8-bit gray keep their
        // advance but get no bitmap, so layout places nothing for them.
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) {
            return cached;
        }
        cached.left = slot->bitmap_left;
        // bitmap_top counts upward from the baseline; subtracting it from the ascender gives a
        // distance downward from the reference point.
        cached.top = ascender - slot->bitmap_top;
        GlyphBitmap& out = cached.bitmap;
        out.width = static_cast<int>(bitmap.width);
        out.rows = static_cast<int>(bitmap.rows);
        out.coverage.resize(static_cast<std::size_t>(out.width) * out.rows);
        // Coverage is rescaled to the range 0 to 255. With 16 gray levels, levels is 15, so a
        // source value of 15 becomes 255 and 7 becomes 119. With 256 levels the rows are copied as
        // they are.
        const int levels = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
        for (int row = 0; row < out.rows; ++row) {
            // Rows are addressed by pitch rather than width, because FreeType may pad each row.
            const unsigned char* source = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
            std::uint8_t* target = out.coverage.data() + static_cast<std::size_t>(row) * out.width;
            if (levels == 255) {
                std::memcpy(target, source, static_cast<std::size_t>(out.width));
                continue;
            }
            for (int column = 0; column < out.width; ++column) {
                target[column] = static_cast<std::uint8_t>(source[column] * 255 / levels);
            }
        }
        return cached;
    }

    static CachedGlyph render_builtin(char32_t code_point) {
        const BitmapGlyph& drawing = builtin_glyph(code_point);
        CachedGlyph cached;
        // Six columns of four pixels make 24 pixels, which is 1536 in 26.6 units, for every
        // built-in glyph including the box and the space.
        cached.advance = static_cast<long>(kBuiltinAdvanceColumns * kBuiltinScale) * 64;
        // Finds the rows and columns that hold any ink. A glyph without ink leaves last_row at -1
        // and keeps only its advance.
        int first_row = kBuiltinRows, last_row = -1, first_column = kBuiltinColumns, last_column = -1;
        for (int row = 0; row < kBuiltinRows; ++row) {
            for (int column = 0; column < kBuiltinColumns; ++column) {
                if (drawing.rows[row] & (1u << (kBuiltinColumns - 1 - column))) {
                    first_row = std::min(first_row, row);
                    last_row = std::max(last_row, row);
                    first_column = std::min(first_column, column);
                    last_column = std::max(last_column, column);
                }
            }
        }
        if (last_row < 0) {
            return cached;
        }
        // Only the inked box is kept, offset from the drawing's top-left corner. For 'A', drawn in
        // rows 2 to 8 and all five columns, this gives left 0, top 8, width 20 and 28 rows.
        cached.left = first_column * kBuiltinScale;
        cached.top = first_row * kBuiltinScale;
        GlyphBitmap& out = cached.bitmap;
        out.width = (last_column - first_column + 1) * kBuiltinScale;
        out.rows = (last_row - first_row + 1) * kBuiltinScale;
        out.coverage.assign(static_cast<std::size_t>(out.width) * out.rows, 0);
        for (int y = 0; y < out.rows; ++y) {
            // Each bitmap pixel becomes a 4 by 4 block of full coverage; dividing by the scale
            // maps an output pixel back to its drawing row and column.
            const int row = first_row + y / kBuiltinScale;
            for (int x = 0; x < out.width; ++x) {
                const int column = first_column + x / kBuiltinScale;
                if (drawing.rows[row] & (1u << (kBuiltinColumns - 1 - column))) {
                    out.coverage[static_cast<std::size_t>(y) * out.width + x] = 255;
                }
            }
        }
        return cached;
    }
};

Font::Font(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

int Font::ascender() const { return impl_->ascender; }

TextLayout Font::layout(const std::string& text) const {
    TextLayout result;
    long pen = 0;  // 26.6 fixed point
    FT_UInt previous = 0;
    for (char32_t code_point : decode_utf8(text)) {
        const CachedGlyph& glyph = impl_->glyph(code_point);
        // Kerning is asked only of faces that have it and only between two nonzero glyph indices.
        // The first glyph, every glyph of the built-in face and glyphs the face lacks are
        // therefore never kerned.
        if (impl_->kerning && previous != 0 && glyph.index != 0) {
            FT_Vector delta{};
            if (FT_Get_Kerning(impl_->face, previous, glyph.index, FT_KERNING_DEFAULT, &delta) == 0) {
                pen += delta.x;
            }
        }
        if (!glyph.bitmap.coverage.empty()) {
            // The pen is rounded to the nearest pixel before the glyph's own offset is added. For
            // example, a pen of 1000 units (15.625 pixels) gives (1000 + 32) >> 6 = 16.
            result.glyphs.push_back({&glyph.bitmap, static_cast<int>((pen + 32) >> 6) + glyph.left, glyph.top});
        }
        pen += glyph.advance;
        previous = glyph.index;
    }
    result.pen_end = static_cast<int>((pen + 32) >> 6);
    return result;
}

// The bytes of each face file read so far; faces made from them keep them alive.
struct FontLoader::Files {
    // Keyed by the name as given, not by the resolved path, and each loader keeps its own copy.
    std::unordered_map<std::string, std::shared_ptr<const std::vector<FT_Byte>>> by_name;
};

FontLoader::FontLoader() : files_(std::make_unique<Files>()) {}

FontLoader::~FontLoader() = default;

namespace {

std::shared_ptr<const std::vector<FT_Byte>> read_face_file(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::system_error(errno, std::generic_category());
    }
    auto bytes = std::make_shared<std::vector<FT_Byte>>();
    // The file is read in chunks of 262144 bytes, growing the buffer each time. A short read ends
    // the loop, either at end of file or on an error that ferror reports below. A file of 300000
    // bytes takes two reads: 262144 bytes, then 37856.
    constexpr std::size_t chunk = 1 << 18;
    std::size_t used = 0;
    for (;;) {
        bytes->resize(used + chunk);
        const std::size_t count = std::fread(bytes->data() + used, 1, chunk, file);
        used += count;
        if (count < chunk) {
            break;
        }
    }
    bytes->resize(used);
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose, which may overwrite it.
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw std::system_error(error, std::generic_category());
    }
    return bytes;
}

}  // namespace

Font FontLoader::load(const std::string& face_file, int pixel_size) {
    const std::string what = "cannot load the font \"" + face_file + "\": ";
    if (pixel_size < 1) {
        throw LabelError(what + "pixel size " + std::to_string(pixel_size) + " is too small");
    }
    // Every label loads the same few faces and sizes: a face made once, with the glyphs it has
    // rendered, serves each later label of the thread while its file stays the same.
    thread_local std::unordered_map<std::string, std::shared_ptr<Font::Impl>> made;
    // The key joins the resolved path, file size, modification time and pixel size. An edited or
    // replaced file therefore gets a new key and a fresh face. When no key is made, the face is
    // loaded fresh and is not kept.
    std::string key;
    if (const std::filesystem::path path = find_face_file(face_file); !path.empty()) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        const auto changed = std::filesystem::last_write_time(path, error);
        if (!error) {
            key = path.string() + '\n' + std::to_string(size) + '\n' +
                  std::to_string(changed.time_since_epoch().count()) + '\n' + std::to_string(pixel_size);
            if (const auto found = made.find(key); found != made.end()) return Font(found->second);
        }
    }
    Font font = load_afresh(face_file, pixel_size, what);
    if (!key.empty()) {
        // At 64 entries the cache is emptied whole rather than trimmed. Fonts already handed out
        // keep their Impl alive through their own shares.
        if (made.size() >= 64) made.clear();
        made.emplace(key, font.impl());
    }
    return font;
}

Font FontLoader::load_afresh(const std::string& face_file, int pixel_size, const std::string& what) {
    // operator[] inserts an empty entry for a new name. The failure paths below erase it again, so
    // a later call tries the file anew.
    std::shared_ptr<const std::vector<FT_Byte>>& bytes = files_->by_name[face_file];
    if (!bytes) {
        const std::filesystem::path path = find_face_file(face_file);
        if (path.empty()) {
            files_->by_name.erase(face_file);
            throw LabelError(what + "not found in the working directory or the font folders");
        }
        try {
            bytes = read_face_file(path);
        } catch (const std::system_error& error) {
            files_->by_name.erase(face_file);
            throw LabelError(what + error.code().message());
        }
    }
    auto impl = std::make_shared<Font::Impl>();
    impl->library = freetype();
    impl->bytes = bytes;
    impl->pixel_size = pixel_size;
    if (FT_Error error = FT_New_Memory_Face(impl->library.get(), bytes->data(), static_cast<FT_Long>(bytes->size()),
                                            0, &impl->face)) {
        // Cleared so that ~Impl, which runs as impl is destroyed during the throw, does not
        // release a face.
        impl->face = nullptr;
        throw LabelError(what + freetype_message(error));
    }
    if (FT_Error error = FT_Set_Pixel_Sizes(impl->face, 0, static_cast<FT_UInt>(pixel_size))) {
        // Here the face exists, and ~Impl releases it when impl goes out of scope during the
        // throw.
        throw LabelError(what + freetype_message(error));
    }
    impl->ascender = static_cast<int>((impl->face->size->metrics.ascender + 32) >> 6);
    impl->kerning = FT_HAS_KERNING(impl->face);
    return Font(std::move(impl));
}

// Each call makes a fresh loader, so the face bytes are read again on every call that misses the
// per-thread cache in load.
Font load_font(const std::string& face_file, int pixel_size) { return FontLoader().load(face_file, pixel_size); }

Font default_font() {
    auto impl = std::make_shared<Font::Impl>();
    // Eleven rows of four pixels give 44, and nine rows give an ascender of 36. The baseline
    // therefore falls just below row 8, the bottom of the capitals, because render_builtin
    // measures top from the drawing's row 0.
    impl->pixel_size = kBuiltinRows * kBuiltinScale;
    impl->ascender = kBuiltinAscenderRows * kBuiltinScale;
    return Font(std::move(impl));
}

TextSize text_size(const std::string& text, const Font& font) {
    const TextLayout layout = font.layout(text);
    const int baseline = font.ascender();
    // The box starts as the pen's path from the reference point to pen_end, flat at the baseline,
    // and grows to hold each glyph. For "A" in default_font: pen_end is 24, the glyph sits at y 8
    // with 28 rows and the baseline is at 36, so the size is 24 by 28.
    int left = 0, right = layout.pen_end, top = baseline, bottom = baseline;
    for (const PlacedGlyph& glyph : layout.glyphs) {
        left = std::min(left, glyph.x);
        right = std::max(right, glyph.x + glyph.bitmap->width);
        top = std::min(top, glyph.y);
        bottom = std::max(bottom, glyph.y + glyph.bitmap->rows);
    }
    return {right - left, bottom - top};
}

std::vector<std::filesystem::path> system_font_folders() {
    std::vector<std::filesystem::path> folders;
#if defined(_WIN32)
    const char* windows = std::getenv("WINDIR");
    folders.emplace_back(std::filesystem::path(windows != nullptr ? windows : "C:\\Windows") / "Fonts");
#elif defined(__APPLE__)
    folders = {"/Library/Fonts", "/System/Library/Fonts"};
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folders.emplace_back(std::filesystem::path(home) / "Library/Fonts");
    }
#else
    folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folders.emplace_back(std::filesystem::path(home) / ".fonts");
        folders.emplace_back(std::filesystem::path(home) / ".local/share/fonts");
    }
#endif
    return folders;
}

namespace {

std::vector<std::filesystem::path>& configured_folders() {
    // Filled from system_font_folders on first use and replaced by set_font_folders. Unlike the
    // caches, it is one list for the whole process.
    static std::vector<std::filesystem::path> folders = system_font_folders();
    return folders;
}

bool is_plain_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::vector<std::filesystem::path> font_folders() { return configured_folders(); }

std::vector<std::filesystem::path> set_font_folders(std::vector<std::filesystem::path> folders) {
    return std::exchange(configured_folders(), std::move(folders));
}

namespace {

std::filesystem::path find_in_font_folders(const std::filesystem::path& name) {
    for (const std::filesystem::path& folder : configured_folders()) {
        // Folders are tried in order and the first one that holds the name wins. A file directly
        // inside a folder wins over any copy deeper down.
        if (is_plain_file(folder / name)) {
            return folder / name;
        }
        // Among several copies in the subfolders, the same one wins every time.
        std::filesystem::path best;
        std::error_code error;
        // An error opening or advancing the walk quietly ends the search in this folder and keeps
        // any copy already found. Unreadable subfolders are skipped.
        std::filesystem::recursive_directory_iterator walk(
            folder, std::filesystem::directory_options::skip_permission_denied, error);
        for (const std::filesystem::recursive_directory_iterator end; !error && walk != end;
             walk.increment(error)) {
            if (walk->path().filename() == name && is_plain_file(walk->path()) &&
                (best.empty() || walk->path() < best)) {
                best = walk->path();
            }
        }
        if (!best.empty()) {
            return best;
        }
    }
    return {};
}

}  // namespace

std::filesystem::path find_face_file(const std::string& face_file) {
    const std::filesystem::path name(face_file);
    // Only bare file names are accepted; an empty name, or one with a folder part, finds nothing.
    if (face_file.empty() || name.has_parent_path()) {
        return {};
    }
    if (is_plain_file(name)) {
        return name;
    }
    if (const auto installed = installed_data_folder() / name; is_plain_file(installed)) {
        return installed;
    }
    // Without the face itself, its metric-compatible stand-in among the system's fonts.
    std::vector<std::filesystem::path> names{name};
    if (face_file == "arial.ttf") names.emplace_back("LiberationSans-Regular.ttf");
    if (face_file == "arialbd.ttf") names.emplace_back("LiberationSans-Bold.ttf");
    for (const std::filesystem::path& wanted : names) {
        if (auto found = find_in_font_folders(wanted); !found.empty()) return found;
    }
    return {};
}

}  // namespace tarnvik::label
