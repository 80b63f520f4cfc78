#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarnvik::label {

struct TextSize {
    int width = 0;
    int height = 0;
    bool operator==(const TextSize&) const = default;
};

// A glyph's coverage, 0 (none) to 255 (solid), one byte per pixel, row-major.
struct GlyphBitmap {
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> coverage;
};

// A glyph placed relative to the text's reference point (the left end of the ascender line).
struct PlacedGlyph {
    const GlyphBitmap* bitmap = nullptr;
    int x = 0;
    int y = 0;
};

struct TextLayout {
    std::vector<PlacedGlyph> glyphs;  // only glyphs with ink
    int pen_end = 0;                  // where the pen stands after the last advance
};

// A face at one pixel size (the em height in pixels), or the built-in bitmap face.
// Copies share the face and its rendered glyphs.
class Font {
public:
    struct Impl;
    explicit Font(std::shared_ptr<Impl> impl);

    // Distance from the reference point down to the baseline.
    int ascender() const;
    TextLayout layout(const std::string& text) const;
    const std::shared_ptr<Impl>& impl() const { return impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

// Looks `face_file` up in the working directory, then in the installed data folder, then
// in font_folders() and their subfolders (for arial.ttf and arialbd.ttf also their
// stand-ins LiberationSans-Regular.ttf and LiberationSans-Bold.ttf).
// Throws LabelError when the face cannot be found or loaded at that size.
Font load_font(const std::string& face_file, int pixel_size);

// Loads several sizes of the same faces, reading each face file once.
class FontLoader {
public:
    FontLoader();
    ~FontLoader();
    FontLoader(const FontLoader&) = delete;
    FontLoader& operator=(const FontLoader&) = delete;

    Font load(const std::string& face_file, int pixel_size);

private:
    Font load_afresh(const std::string& face_file, int pixel_size, const std::string& what);
    struct Files;
    std::unique_ptr<Files> files_;
};

// The stand-in face, one size for every role.
Font default_font();

// Box of the text's ink and of the pen's path along the baseline, with the reference point at
// the origin.
TextSize text_size(const std::string& text, const Font& font);

// Folders searched for face files after the working directory.
std::vector<std::filesystem::path> system_font_folders();
std::vector<std::filesystem::path> font_folders();
// Replaces the folders (the working directory is always searched first); returns the previous ones.
std::vector<std::filesystem::path> set_font_folders(std::vector<std::filesystem::path> folders);
// The file that load_font would open, or an empty path.
std::filesystem::path find_face_file(const std::string& face_file);

}  // namespace tarnvik::label
