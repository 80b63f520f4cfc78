/*
 * Draws two kinds of product label into an RGB pixel buffer and saves them as PNG files: a plain
 * label with a scaled QR picture, and a GS1 label that adds a GS1-128 barcode and fits its texts
 * to the space left. Both renderers turn the label size into pixels with mm_to_px and take every
 * position and size from compute_layout. Each paints the optional watermark first, so later text
 * lies over it, then draws texts with draw_text and the QR picture with paste_scaled. The render
 * functions return the image with every placed text and position. The generate functions write the
 * PNG into label_folder under a name from label_file_name, then ask the desktop to open the
 * label's address and ignore any failure of that last step.
 */
#include "common/label/label.h"

#include "common/paths.h"

#include "common/desktop.h"
#include "common/gs1.h"
#include "common/label/gs1_128.h"
#include "common/label/png_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace tarnvik::label {

namespace {

// Captions in the label's language; the weight, date and token prefixes are joined straight onto
// the caller's text, so the trailing space in each is the only separator.
constexpr const char* kWeightPrefix = "Peso Líq: ";
constexpr const char* kDatePrefix = "Data de embalagem: ";
constexpr const char* kProducerCaption = "Produzido por:";
constexpr const char* kTokenPrefix = "LOTE: ";
// Fixed text drawn under the token line; its width counts together with the token line's when the
// small font is shrunk to fit before the right edge.
constexpr const char* kSignature = "POR: __________________";
constexpr const char* kLinkCaption = "\U0001F517 Link da etiqueta (acesso local):";
constexpr const char* kBoldFace = "arialbd.ttf";
constexpr const char* kRegularFace = "arial.ttf";
// Limit that first_characters applies both to the printed token and to the token in the file name.
constexpr std::size_t kTokenCharacters = 20;

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
// Light grey at alpha 60 of 255: over white, a fully covered watermark pixel becomes (255 · 195 +
// 200 · 60 + 127) / 255 = 242.
constexpr Rgb kWatermarkColour{200, 200, 200};
constexpr int kWatermarkAlpha = 60;

// Blends over onto under with alpha in 0..255, rounded to nearest; alpha 0 returns under and 255
// returns over exactly. Example: under 255, over 0, alpha 128 gives (32385 + 127) / 255 = 127.
inline std::uint8_t mix(int under, int over, int alpha) {
    return static_cast<std::uint8_t>((under * (255 - alpha) + over * alpha + 127) / 255);
}

struct Bounds {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

// Calls visit(x, y, coverage) for every inked pixel of the laid-out text inside `clip`.
template <typename Visit>
void for_each_pixel(const TextLayout& text, int x, int y, Bounds clip, Visit visit) {
    // Each glyph bitmap is cut to the part inside the clip rectangle before the loops, so visit
    // never gets a point outside the canvas or layer; a glyph wholly outside gives an empty range
    // and is skipped.
    for (const PlacedGlyph& glyph : text.glyphs) {
        const GlyphBitmap& bitmap = *glyph.bitmap;
        const int left = x + glyph.x;
        const int top = y + glyph.y;
        const int column_begin = std::max(0, clip.left - left);
        const int column_end = std::min(bitmap.width, clip.right - left);
        const int row_begin = std::max(0, clip.top - top);
        const int row_end = std::min(bitmap.rows, clip.bottom - top);
        for (int row = row_begin; row < row_end; ++row) {
            const std::uint8_t* coverage = bitmap.coverage.data() + static_cast<std::size_t>(row) * bitmap.width;
            for (int column = column_begin; column < column_end; ++column) {
                if (coverage[column] != 0) {
                    visit(left + column, top + row, coverage[column]);
                }
            }
        }
    }
}

// Full coverage writes the colour outright, and partial coverage blends it over what is already
// there, so antialiased edges mix with the watermark or the white beneath.
void draw_text(RgbImage& canvas, const Font& font, const PlacedText& placed, Rgb colour) {
    for_each_pixel(font.layout(placed.text), placed.x, placed.y, {0, 0, canvas.width, canvas.height},
                   [&](int px, int py, int coverage) {
                       std::uint8_t* pixel = canvas.rgb.data() + (static_cast<std::size_t>(py) * canvas.width + px) * 3;
                       if (coverage == 255) {
                           pixel[0] = colour.r, pixel[1] = colour.g, pixel[2] = colour.b;
                       } else {
                           pixel[0] = mix(pixel[0], colour.r, coverage);
                           pixel[1] = mix(pixel[1], colour.g, coverage);
                           pixel[2] = mix(pixel[2], colour.b, coverage);
                       }
                   });
}

// A transparent layer the size of the canvas, of one colour with painted alpha. Only the part
// that the text can reach is stored; the rest stays transparent.
struct AlphaLayer {
    Rgb colour{};
    // Canvas rectangle that alpha covers, right and bottom exclusive; all zero when the text
    // misses the canvas, leaving alpha empty.
    Bounds stored;
    std::vector<std::uint8_t> alpha;

    // Maps canvas coordinates to the stored rectangle, row-major; the point must lie inside
    // stored, which for_each_pixel ensures by clipping to it.
    std::uint8_t& at(int x, int y) {
        return alpha[static_cast<std::size_t>(y - stored.top) * (stored.right - stored.left) + (x - stored.left)];
    }
};

// Sizes the layer to the union of the glyph boxes at (x, y), cut to the canvas. Starting from the
// extreme int values lets the first glyph set the box; with no glyphs, or a box wholly off the
// canvas, the bounds collapse to zero.
AlphaLayer text_layer(const RgbImage& canvas, const TextLayout& text, int x, int y, Rgb colour) {
    AlphaLayer layer;
    layer.colour = colour;
    Bounds& b = layer.stored;
    b = {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
         std::numeric_limits<int>::min()};
    for (const PlacedGlyph& glyph : text.glyphs) {
        b.left = std::min(b.left, x + glyph.x);
        b.top = std::min(b.top, y + glyph.y);
        b.right = std::max(b.right, x + glyph.x + glyph.bitmap->width);
        b.bottom = std::max(b.bottom, y + glyph.y + glyph.bitmap->rows);
    }
    b = {std::max(b.left, 0), std::max(b.top, 0), std::min(b.right, canvas.width), std::min(b.bottom, canvas.height)};
    if (b.left >= b.right || b.top >= b.bottom) {
        b = {};
    }
    layer.alpha.assign(static_cast<std::size_t>(b.right - b.left) * (b.bottom - b.top), 0);
    return layer;
}

// Alpha moves toward the target instead of adding up: starting from 0, mix(a, alpha, coverage)
// never exceeds alpha, so overlapping glyphs are no darker than the rest. Example: a = 30 and
// coverage 128 give (3810 + 7680 + 127) / 255 = 45.
void draw_text(AlphaLayer& layer, const TextLayout& text, int x, int y, int alpha) {
    for_each_pixel(text, x, y, layer.stored, [&](int px, int py, int coverage) {
        std::uint8_t& a = layer.at(px, py);
        a = mix(a, alpha, coverage);
    });
}

// Source-over: the layer's colour at its alpha over the opaque canvas.
void composite(RgbImage& canvas, AlphaLayer& layer) {
    // Only the stored rectangle is visited, and pixels with zero alpha are left as they are.
    for (int y = layer.stored.top; y < layer.stored.bottom; ++y) {
        std::uint8_t* row = canvas.rgb.data() + static_cast<std::size_t>(y) * canvas.width * 3;
        for (int x = layer.stored.left; x < layer.stored.right; ++x) {
            if (const int a = layer.at(x, y); a != 0) {
                std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
                p[0] = mix(p[0], layer.colour.r, a);
                p[1] = mix(p[1], layer.colour.g, a);
                p[2] = mix(p[2], layer.colour.b, a);
            }
        }
    }
}

// Nearest neighbour: target (x, y) takes source (⌊(x + ½) · sw ÷ size⌋, ⌊(y + ½) · sh ÷ size⌋).
void paste_scaled(RgbImage& canvas, const RgbImage& source, int x0, int y0, int size) {
    // A size below one draws nothing. Index example: a 21-pixel source into size 100 maps target 0
    // to 1 · 21 / 200 = 0 and target 99 to 199 · 21 / 200 = 20, the last source pixel; the
    // products are taken in 64 bits.
    if (size < 1) {
        return;
    }
    auto source_index = [size](int target, int source_extent) {
        return static_cast<int>((2LL * target + 1) * source_extent / (2LL * size));
    };
    // Source columns are computed once, only for the part of the target row that lies on the
    // canvas, which cuts it on the left when x0 is negative and on the right at the canvas edge.
    std::vector<int> columns;
    const int column_begin = std::max(0, -x0);
    const int column_end = std::min(size, canvas.width - x0);
    for (int x = column_begin; x < column_end; ++x) {
        columns.push_back(source_index(x, source.width));
    }
    const std::size_t span = columns.size() * 3;
    const std::size_t source_stride = static_cast<std::size_t>(source.width) * 3;
    const std::uint8_t* previous_target = nullptr;
    const std::uint8_t* previous_source = nullptr;
    for (int y = std::max(0, -y0); y < std::min(size, canvas.height - y0); ++y) {
        // target points at the first visible column, so span bytes from there stay inside this
        // canvas row.
        std::uint8_t* target = canvas.rgb.data() + (static_cast<std::size_t>(y0 + y) * canvas.width + x0 + column_begin) * 3;
        const std::uint8_t* row = source.rgb.data() + static_cast<std::size_t>(source_index(y, source.height)) * source_stride;
        // A QR image repeats each row of modules many times; a repeated row scales the same.
        if (previous_source != nullptr && std::memcmp(row, previous_source, source_stride) == 0) {
            std::memcpy(target, previous_target, span);
        } else {
            std::uint8_t* out = target;
            for (int column : columns) {
                std::memcpy(out, row + static_cast<std::size_t>(column) * 3, 3);
                out += 3;
            }
        }
        previous_target = target;
        previous_source = row;
    }
}

// Truncates toward zero like a plain cast; the layout fractions all go through it, so 0.03 × 799 =
// 23.97 becomes 23.
int trunc_of(double value) { return static_cast<int>(value); }

PlacedText draw_watermark(RgbImage& canvas, const Font& font, const std::string& text) {
    const TextSize mark = text_size(text, font);
    // Horizontally centred; vertically the mark's middle sits at 45 % of the height. Example: a
    // 480-pixel label and an 86-pixel-high mark give trunc(216 − 43) = 173.
    PlacedText placed{text, centred_x(canvas.width, mark.width), trunc_of(0.45 * canvas.height - mark.height / 2.0)};
    // One layout serves both to size the layer and to paint it, so the two agree glyph for glyph.
    const TextLayout glyphs = font.layout(text);
    AlphaLayer layer = text_layer(canvas, glyphs, placed.x, placed.y, kWatermarkColour);
    draw_text(layer, glyphs, placed.x, placed.y, kWatermarkAlpha);
    composite(canvas, layer);
    return placed;
}

// A 1 × 1 white image that paste_scaled stretches to any square, used to blank the whole QR area.
const RgbImage& solid_white() {
    static const RgbImage white{1, 1, {255, 255, 255}};
    return white;
}

}  // namespace

// Truncates, dropping a fraction of a pixel: 100 mm at 203 dpi is 799.2 and gives 799. NaN,
// infinity, results below zero and anything past INT_MAX become a LabelError.
int mm_to_px(double millimetres, int dpi) {
    const double pixels = std::trunc(millimetres / 25.4 * dpi);
    if (!std::isfinite(pixels) || pixels < 0 || pixels > std::numeric_limits<int>::max()) {
        char text[128];
        std::snprintf(text, sizeof text, "%g mm at %d dpi is no size in pixels", millimetres, dpi);
        throw LabelError(text);
    }
    return static_cast<int>(pixels);
}

// Integer division truncates toward zero: an odd difference puts the extra pixel on the right, and
// an inner width larger than the outer gives a negative x, e.g. (100 − 103) / 2 = −1.
int centred_x(int outer_width, int inner_width) { return (outer_width - inner_width) / 2; }

// Converts points (1/72 inch) to dots, rounded to nearest and never below 1: 9 pt at 203 dpi is
// 25.375 and gives 25.
int points_to_dots(double points, int dpi) {
    return std::max(1, static_cast<int>(std::lround(points * dpi / 72.0)));
}

// Every measure is a fixed fraction of the pixel width or height, truncated; only the link caption
// and address sizes depend on dpi. Example for 800 × 480: padding 24, right area 288, left column
// 800 − 288 − 48 = 464, line spacing 28, producer step 25, QR area 273, and qr_x = 512 + 15 / 2 =
// 519.
LabelLayout compute_layout(int width, int height, int dpi) {
    LabelLayout l;
    l.width = width;
    l.height = height;
    l.padding = trunc_of(width * 0.03);
    l.right_area_width = trunc_of(width * 0.36);
    l.left_width = width - l.right_area_width - 2 * l.padding;
    l.line_spacing = trunc_of(height * 0.06);
    l.producer_step = trunc_of(l.line_spacing * 0.9);
    l.qr_size = trunc_of(l.right_area_width * 0.95);
    l.small_gap = trunc_of(height * 0.01);

    l.bold_px = trunc_of(height * 0.13);
    l.semibold_px = trunc_of(height * 0.07);
    l.regular_px = trunc_of(height * 0.055);
    l.small_px = trunc_of(height * 0.045);
    l.watermark_px = trunc_of(width * 0.18);
    l.info_px = points_to_dots(kLinkCaptionPoints, dpi);
    l.link_px = points_to_dots(kLinkPoints, dpi);

    l.qr_x = width - l.right_area_width + (l.right_area_width - l.qr_size) / 2;
    l.qr_y = l.padding;
    l.product_y = l.padding;
    // The weight line sits 13 % of the height below the product line, the same fraction as
    // bold_px, and each later line one line_spacing further down.
    l.weight_y = l.padding + trunc_of(height * 0.13);
    l.date_y = l.weight_y + l.line_spacing;
    l.caption_y = l.date_y + l.line_spacing;
    l.first_producer_y = l.caption_y + l.producer_step;
    // The token line, signature, link caption and address are measured down from the QR area, not
    // from the text column.
    l.token_y = l.padding + l.qr_size + trunc_of(height * 0.02);
    l.signature_y = l.token_y + l.small_gap + trunc_of(height * 0.045);
    l.link_caption_y = l.token_y + trunc_of(height * 0.16);
    l.address_y = l.link_caption_y + trunc_of(height * 0.05);
    return l;
}

// At 300 dpi, or with an unusable module count or more modules than pixels, the picture fills the
// whole area and module_dots stays 0. Otherwise each module gets whole dots and the smaller square
// is centred: 273 pixels and 29 modules give 9 dots, side 261 and an offset of 6.
QrPlacement place_qr(const LabelLayout& layout, int modules, int dpi) {
    QrPlacement placed{layout.qr_x, layout.qr_y, layout.qr_size, 0};
    if (dpi == 300 || modules < 1 || layout.qr_size < modules) return placed;
    placed.module_dots = layout.qr_size / modules;
    placed.side = placed.module_dots * modules;
    placed.x += (layout.qr_size - placed.side) / 2;
    placed.y += (layout.qr_size - placed.side) / 2;
    return placed;
}

// Greedy: a word joins the current line while the joined text fits, else starts a new one. A
// single word wider than max_width still gets a line of its own, so a line can exceed max_width;
// empty text gives no lines.
std::vector<std::string> wrap_words(const std::string& text, const Font& font, int max_width) {
    std::vector<std::string> lines;
    std::string current;
    for (const std::string& word : split_words(text)) {
        std::string candidate = current.empty() ? word : current + " " + word;
        if (text_size(candidate, font).width <= max_width) {
            current = std::move(candidate);
        } else {
            if (!current.empty()) {
                lines.push_back(std::move(current));
            }
            current = word;
        }
    }
    if (!current.empty()) {
        lines.push_back(std::move(current));
    }
    return lines;
}

RenderedLabel render_label(const std::string& product_name, const std::string& weight_text,
                           const std::string& packing_date, const std::string& producer, const RgbImage& qr,
                           const std::string& token, const std::string& address, LabelSize size, int dpi,
                           const std::string& watermark_text) {
    // The inputs are checked before any allocation; the QR buffer must hold exactly three bytes
    // for each pixel.
    if (dpi < 1) {
        throw LabelError("the resolution must be at least 1 dpi, not " + std::to_string(dpi));
    }
    if (qr.width < 1 || qr.height < 1 || qr.rgb.size() != static_cast<std::size_t>(qr.width) * qr.height * 3) {
        throw LabelError("the QR image is empty or malformed");
    }
    const int width = mm_to_px(size.width_mm, dpi);
    const int height = mm_to_px(size.height_mm, dpi);
    if (width < 1 || height < 1) {
        char text[160];
        std::snprintf(text, sizeof text, "a label of %g × %g mm at %d dpi has no pixels", size.width_mm,
                      size.height_mm, dpi);
        throw LabelError(text);
    }

    RenderedLabel label;
    RgbImage& canvas = label.image;
    // A size too large for memory or for the vector becomes a LabelError instead of escaping as a
    // standard exception.
    try {
        canvas.rgb.assign(static_cast<std::size_t>(width) * height * 3, 255);
    } catch (const std::bad_alloc&) {
        throw LabelError("not enough memory for a label of " + std::to_string(width) + " × " +
                         std::to_string(height) + " pixels");
    } catch (const std::length_error&) {
        throw LabelError("a label of " + std::to_string(width) + " × " + std::to_string(height) +
                         " pixels is too large");
    }
    canvas.width = width;
    canvas.height = height;
    label.layout = compute_layout(width, height, dpi);
    const LabelLayout& l = label.layout;

    // Any face of this group missing puts all five roles on the one built-in face.
    FontLoader fonts;
    Font bold = default_font(), semibold = bold, regular = bold, small = bold, watermark = bold;
    try {
        bold = fonts.load(kBoldFace, l.bold_px);
        semibold = fonts.load(kBoldFace, l.semibold_px);
        regular = fonts.load(kRegularFace, l.regular_px);
        small = fonts.load(kRegularFace, l.small_px);
        watermark = fonts.load(kBoldFace, l.watermark_px);
    } catch (const LabelError&) {
        // One failed load resets every role, including those already loaded, so the label never
        // mixes the built-in face with the loaded ones; default_font records this for the caller
        // and for the token-line shrink below.
        bold = semibold = regular = small = watermark = default_font();
        label.default_font = true;
    }

    // The watermark goes down first, so every later text and the QR picture are painted over it.
    if (!watermark_text.empty()) label.watermark = draw_watermark(canvas, watermark, watermark_text);

    label.product = {upper_case(product_name), l.padding, l.product_y};
    draw_text(canvas, bold, label.product, kBlack);
    label.weight = {kWeightPrefix + weight_text, l.padding, l.weight_y};
    draw_text(canvas, semibold, label.weight, kBlack);
    label.date = {kDatePrefix + packing_date, l.padding, l.date_y};
    draw_text(canvas, regular, label.date, kBlack);
    label.producer_caption = {kProducerCaption, l.padding, l.caption_y};
    draw_text(canvas, regular, label.producer_caption, kBlack);
    int y = l.first_producer_y;
    // Lines are wrapped with the semibold font to the left column and advance by producer_step,
    // not by the font's height.
    for (std::string& line : wrap_words(producer, semibold, l.left_width)) {
        label.producer_lines.push_back({std::move(line), l.padding, y});
        draw_text(canvas, semibold, label.producer_lines.back(), kBlack);
        y += l.producer_step;
    }

    // encode_qr draws each module as a square of kQrPixelsPerModule pixels; any other image
    // counts one pixel a module.
    const int side = std::max(qr.width, qr.height);
    // Only the larger side counts, so a non-square picture is still drawn into a square, stretched
    // along its shorter side.
    label.qr = place_qr(l, side % kQrPixelsPerModule == 0 ? side / kQrPixelsPerModule : side, dpi);
    // The whole area stays covered as a whole, so nothing that ran into it reaches the quiet zone.
    if (label.qr.side < l.qr_size) paste_scaled(canvas, solid_white(), l.qr_x, l.qr_y, l.qr_size);
    // When place_qr chose whole dots, side is smaller than the area and the white square pasted
    // just before shows around the code; otherwise the picture covers the area itself.
    paste_scaled(canvas, qr, label.qr.x, label.qr.y, label.qr.side);

    // The line starts at the QR area's left edge, not the picture's, so its place does not depend
    // on the size the code was drawn at.
    label.token_line = {kTokenPrefix + first_characters(token, kTokenCharacters), l.qr_x, l.token_y};
    // The 300-dpi label's token line ends a few dots short of the edge; hinting makes the same
    // text a little wider at other sizes, so there the two lines shrink a size or two to stay on it.
    if (dpi != 300 && !label.default_font) {
        // Shrinks only while the wider of the two lines overruns the space from qr_x to the right
        // edge, and stops above half of small_px; the last font loaded is used even if it still
        // overruns.
        const auto widest = [&] {
            return std::max(text_size(label.token_line.text, small).width, text_size(kSignature, small).width);
        };
        for (int px = l.small_px - 1; px > l.small_px / 2 && widest() > width - l.qr_x; --px)
            small = fonts.load(kRegularFace, px);
    }
    draw_text(canvas, small, label.token_line, kBlack);
    label.signature = {kSignature, l.qr_x, l.signature_y};
    draw_text(canvas, small, label.signature, kBlack);

    // These two have no stand-in: without the bold face the label is not made.
    const Font info = fonts.load(kBoldFace, l.info_px);
    // Both lines are centred on the whole label width; the address is drawn in blue under its
    // caption.
    const Font link = fonts.load(kBoldFace, l.link_px);
    label.link_caption = {kLinkCaption, centred_x(width, text_size(kLinkCaption, info).width), l.link_caption_y};
    draw_text(canvas, info, label.link_caption, kBlack);
    label.address = {address, centred_x(width, text_size(address, link).width), l.address_y};
    draw_text(canvas, link, label.address, kBlue);
    return label;
}

// The token passes through safe_filename before being cut to 20 characters, and a NUL left in it
// is refused. The stamp is eight date digits, an underscore and six time digits from the given
// local time.
std::string label_file_name(const std::string& token, const LocalDateTime& when) {
    const std::string safe = first_characters(safe_filename(token), kTokenCharacters);
    if (safe.find('\0') != std::string::npos) {
        throw LabelError("the token contains a NUL character and cannot name a file");
    }
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", when.year, when.month, when.day, when.hour,
                  when.minute, when.second);
    return "etiqueta_" + safe + "_" + stamp + ".png";
}

std::string generate_label_png(const std::string& product_name, const std::string& weight_text,
                               const std::string& packing_date, const std::string& producer, const RgbImage& qr,
                               const std::string& token, const std::string& address, LabelSize size, int dpi,
                               const std::string& watermark) {
    // The label is fully rendered before a name is made or anything is written, so a rendering
    // error leaves no file; the PNG is written before the address is opened.
    const RenderedLabel label =
        render_label(product_name, weight_text, packing_date, producer, qr, token, address, size, dpi, watermark);
    const std::string name = (label_folder() / label_file_name(token, clock().now())).string();
    write_png(name, label.image, dpi);
    try {
        desktop().open_url(address);
    } catch (...) {
        // Whether a browser came up is not the label's concern; the file stands either way.
    }
    return name;
}


namespace {

// Captions for the GS1 label, joined to the caller's text like those above; the best-before
// caption loses its final space when it stands on a line of its own.
constexpr const char* kGs1BatchPrefix = "Lote: ";
constexpr const char* kGs1PackedPrefix = "Embalado em: ";
constexpr const char* kGs1BestBeforePrefix = "Consumir de preferência antes de: ";
// Blank modules on each side of the bars, counted into the barcode's width when checking that it
// fits.
constexpr int kQuietModules = 10;
// Turned into pixels with mm_to_px at the label's resolution: 11 mm at 203 dpi is 87 pixels.
constexpr double kBarHeightMm = 11;

// The rectangle is cut to the canvas first; an x1 at or left of x0 writes nothing, because the row
// width is held at zero or more.
void fill_white(RgbImage& canvas, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, canvas.width), y1 = std::min(y1, canvas.height);
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = canvas.rgb.data() + (static_cast<std::size_t>(y) * canvas.width + x0) * 3;
        std::memset(row, 255, static_cast<std::size_t>(std::max(0, x1 - x0)) * 3);
    }
}

// Same clipping as fill_white; each dark barcode module is drawn with it as a solid block.
void fill_black(RgbImage& canvas, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, canvas.width), y1 = std::min(y1, canvas.height);
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = canvas.rgb.data() + (static_cast<std::size_t>(y) * canvas.width + x0) * 3;
        std::memset(row, 0, static_cast<std::size_t>(std::max(0, x1 - x0)) * 3);
    }
}

// Word wrap that also breaks a word wider than the column between two characters, so that no
// line is ever wider than `max_width` (unless one character alone is).
std::vector<std::string> wrap_breaking_words(const std::string& text, const Font& font, int max_width) {
    // Words that fit pass whole. A wider word is cut between code points, decoded from UTF-8 so a
    // multibyte character is never split; a piece always keeps at least one character, so even a
    // single over-wide character gets through.
    std::vector<std::string> pieces;
    for (const std::string& word : split_words(text)) {
        if (text_size(word, font).width <= max_width) {
            pieces.push_back(word);
            continue;
        }
        std::u32string piece;
        for (char32_t c : decode_utf8(word)) {
            std::u32string longer = piece + c;
            if (!piece.empty() && text_size(encode_utf8(longer), font).width > max_width) {
                pieces.push_back(encode_utf8(piece));
                longer = std::u32string(1, c);
            }
            piece = std::move(longer);
        }
        if (!piece.empty()) pieces.push_back(encode_utf8(piece));
    }
    // Same greedy join as wrap_words, except that a piece starting a line is always taken, so
    // every piece lands on some line.
    std::vector<std::string> lines;
    std::string current;
    for (std::string& piece : pieces) {
        std::string candidate = current.empty() ? piece : current + " " + piece;
        if (current.empty() || text_size(candidate, font).width <= max_width) {
            current = std::move(candidate);
        } else {
            lines.push_back(std::move(current));
            current = std::move(piece);
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// The face at the largest size up to `pixel_size` at which `text` fits `max_width`.
Font fitted(FontLoader& fonts, const char* face, int pixel_size, const std::string& text, int max_width) {
    // Steps down one pixel size at a time, loading the face again each time, and stops at 1,
    // returning the size-1 font even if the text is still too wide.
    Font font = fonts.load(face, pixel_size);
    for (int px = pixel_size - 1; px >= 1 && text_size(text, font).width > max_width; --px) font = fonts.load(face, px);
    return font;
}

}  // namespace

// Whole kilograms, a decimal comma and three gram digits: 1500 grams gives "1,500 kg" and 42 grams
// "0,042 kg". A value net_grams refuses becomes a LabelError naming the input.
std::string gs1_weight_text(const std::string& net_kilograms) {
    const std::optional<long> grams = gs1::net_grams(net_kilograms);
    if (!grams) throw LabelError("the net weight " + net_kilograms + " is no weight in kilograms up to 999.999");
    char text[32];
    std::snprintf(text, sizeof text, "%ld,%03ld kg", *grams / 1000, *grams % 1000);
    return std::string(kWeightPrefix) + text;
}

// Rounds the dots of a 0.25 mm module up, with at least 1: at 300 dpi, 2.953 − 0.01 rounds up to
// 3, and 72 dpi gives 1.
int barcode_module_dots(int dpi) {
    // A hair under a quarter millimetre still counts: 0.25 mm at 203 dpi is 1.998 dots.
    return std::max(1, static_cast<int>(std::ceil(0.25 / 25.4 * dpi - 0.01)));
}

RenderedGs1Label render_gs1_label(const Gs1LabelContent& content, LabelSize size, int dpi,
                                  const std::string& watermark_text) {
    if (dpi < 1) throw LabelError("the resolution must be at least 1 dpi, not " + std::to_string(dpi));
    const int width = mm_to_px(size.width_mm, dpi);
    const int height = mm_to_px(size.height_mm, dpi);
    if (width < 1 || height < 1) throw LabelError("a label of that size has no pixels");
    // The weight is checked and the QR code made before the canvas is allocated, so bad content
    // fails before any drawing.
    const std::string weight_text = gs1_weight_text(content.net_kilograms);
    const RgbImage qr = encode_qr(content.address);

    RenderedGs1Label label;
    RgbImage& canvas = label.image;
    try {
        canvas.rgb.assign(static_cast<std::size_t>(width) * height * 3, 255);
    } catch (const std::bad_alloc&) {
        throw LabelError("not enough memory for a label of " + std::to_string(width) + " × " +
                         std::to_string(height) + " pixels");
    }
    canvas.width = width;
    canvas.height = height;
    const LabelLayout l = compute_layout(width, height, dpi);

    FontLoader fonts;
    // Unlike render_label, the faces here have no fallback: a face that fails to load ends
    // rendering with the loader's error.
    if (!watermark_text.empty()) draw_watermark(canvas, fonts.load(kBoldFace, l.watermark_px), watermark_text);

    // The foot first: how much height the barcode takes decides how far the rest may reach.
    int content_bottom = height - l.padding;
    Gs1_128 code;
    bool draw_code = false;
    Font barcode_font = default_font();
    // Example at 800 × 480 and 203 dpi: small_px 21 and small_gap 4 put the text at 480 − 14 − 24
    // = 442, the 87-pixel bars at 442 − 4 − 87 = 351, and content_bottom at 351 − 8 = 343.
    if (content.barcode_data) {
        code = encode_gs1_128(*content.barcode_data);
        const int module = barcode_module_dots(dpi);
        const int modules = static_cast<int>(code.modules.size()) + 2 * kQuietModules;
        // The readable line is fitted to the barcode's full width, quiet zones included, and shows
        // the bracketed data as given.
        barcode_font = fitted(fonts, kRegularFace, l.small_px, *content.barcode_data, modules * module);
        const int text_y = height - trunc_of(height * 0.03) - trunc_of(l.small_px * 1.15);
        const int bar_height = mm_to_px(kBarHeightMm, dpi);
        const int bar_y = text_y - l.small_gap - bar_height;
        // The barcode is dropped, not scaled, when its whole-dot width exceeds the label or its
        // top would reach above half the height; barcode_left_out reports this and content_bottom
        // stays at the bottom padding.
        if (static_cast<long>(modules) * module > width || bar_y - l.small_gap < height / 2) {
            label.barcode_left_out = true;
        } else {
            label.barcode = true;
            draw_code = true;
            label.module_dots = module;
            label.barcode_modules = modules;
            label.barcode_width = modules * module;
            label.barcode_x = centred_x(width, label.barcode_width);
            label.barcode_y = bar_y;
            label.bar_height = bar_height;
            label.barcode_text = {*content.barcode_data,
                                  centred_x(width, text_size(*content.barcode_data, barcode_font).width), text_y};
            content_bottom = bar_y - 2 * l.small_gap;
        }
    }

    // Head line: one line as large as fits, else two lines, else smaller still.
    const int head_budget = trunc_of(height * 0.15);
    const std::string product = upper_case(content.product_name);
    // Sizes stop at a quarter of bold_px. Two lines are allowed at a size px while 2 · trunc(1.1
    // px) fits the budget: at 72 pixels, 33 passes (2 · 36 = 72) and 34 fails (2 · 37 = 74).
    const int smallest = std::max(1, l.bold_px / 4);
    std::vector<std::string> head;
    Font head_font = fonts.load(kBoldFace, l.bold_px);
    // Width follows the size closely, so the sizes far above the one that fits are not tried,
    // nor those too large for two lines that one line cannot take either.
    int largest = l.bold_px;
    const int full_width = text_size(product, head_font).width;
    if (full_width > l.left_width) {
        int two_lines = l.bold_px;
        while (two_lines > smallest && 2 * trunc_of(two_lines * 1.1) > head_budget) --two_lines;
        // The search starts at the larger of the two-line limit and a proportional guess plus 3,
        // capped at bold_px: bold_px 62, a 464-pixel column and a full width of 928 give 62 · 464
        // / 928 + 3 = 34 against 33, so 34.
        largest = std::min(l.bold_px,
                           std::max(two_lines, static_cast<int>(static_cast<long>(l.bold_px) * l.left_width / full_width) + 3));
    }
    // Each size is tried as one line, then, if two lines fit the budget, as a breaking wrap
    // accepted at two lines or fewer; if no size passes, head keeps the last wrap made and head_px
    // ends at smallest.
    for (int px = largest; px >= smallest; --px) {
        head_font = fonts.load(kBoldFace, px);
        label.head_px = px;
        if (text_size(product, head_font).width <= l.left_width) {
            head = {product};
            break;
        }
        if (2 * trunc_of(px * 1.1) <= head_budget) {
            head = wrap_breaking_words(product, head_font, l.left_width);
            if (head.size() <= 2) break;
        }
    }
    const int head_step = trunc_of(label.head_px * 1.1);
    for (std::size_t i = 0; i < head.size(); ++i) {
        label.product_lines.push_back({head[i], l.padding, l.padding + static_cast<int>(i) * head_step});
        draw_text(canvas, head_font, label.product_lines.back(), kBlack);
    }

    // The weight line sits as if the head filled its whole budget, so it moves down only when the
    // head lines take more than that.
    int y = l.padding + std::max(head_budget, static_cast<int>(head.size()) * head_step);
    label.weight = {weight_text, l.padding, y};
    draw_text(canvas, fitted(fonts, kBoldFace, l.semibold_px, weight_text, l.left_width), label.weight, kBlack);
    // Lines below the weight step by 8.5 % of the height, then by line_spacing; each text's font
    // is fitted to the left column, while the positions stay those of the full size.
    y += trunc_of(height * 0.085);
    label.batch = {kGs1BatchPrefix + content.batch, l.padding, y};
    draw_text(canvas, fitted(fonts, kRegularFace, l.regular_px, label.batch.text, l.left_width), label.batch, kBlack);
    y += l.line_spacing;
    label.packed = {kGs1PackedPrefix + content.packing_date, l.padding, y};
    draw_text(canvas, fitted(fonts, kRegularFace, l.regular_px, label.packed.text, l.left_width), label.packed,
              kBlack);
    const Font regular = fonts.load(kRegularFace, l.regular_px);
    if (content.best_before) {
        const std::string whole = kGs1BestBeforePrefix + *content.best_before;
        // The width is tested at the regular size only. When it is too wide, the caption and the
        // date take two lines, and each line is still fitted down if it alone is too wide.
        if (text_size(whole, regular).width <= l.left_width) {
            y += l.line_spacing;
            label.best_before.push_back({whole, l.padding, y});
        } else {
            const std::string caption = std::string(kGs1BestBeforePrefix, std::strlen(kGs1BestBeforePrefix) - 1);
            y += l.line_spacing;
            label.best_before.push_back({caption, l.padding, y});
            y += l.line_spacing;
            label.best_before.push_back({*content.best_before, l.padding, y});
        }
        for (const PlacedText& line : label.best_before)
            draw_text(canvas, fitted(fonts, kRegularFace, l.regular_px, line.text, l.left_width), line, kBlack);
    }
    y += l.line_spacing;
    label.producer_caption = {kProducerCaption, l.padding, y};
    draw_text(canvas, regular, label.producer_caption, kBlack);

    // The producer's lines shrink together until the last one ends above the barcode.
    std::vector<std::string> producer_lines;
    Font producer_font = regular;
    int step = l.producer_step;
    // Size, step and wrap are recomputed together from semibold_px down, the step scaling with the
    // size: a producer_step of 25 at px 30 of 33 gives 25 · 30 / 33 = 22. The first line stays
    // producer_step below the caption, the check adds 1.15 px for the last line's height, and with
    // no size fitting the loop ends at px 1.
    for (int px = l.semibold_px; px >= 1; --px) {
        producer_font = fonts.load(kBoldFace, px);
        step = std::max(1, l.producer_step * px / std::max(1, l.semibold_px));
        producer_lines = wrap_breaking_words(content.producer, producer_font, l.left_width);
        const int last = y + l.producer_step + static_cast<int>(producer_lines.size() - (producer_lines.empty() ? 0 : 1)) * step;
        if (last + trunc_of(px * 1.15) <= content_bottom) break;
    }
    y += l.producer_step;
    for (std::string& line : producer_lines) {
        label.producer_lines.push_back({std::move(line), l.padding, y});
        draw_text(canvas, producer_font, label.producer_lines.back(), kBlack);
        y += step;
    }

    // The QR code in whole modules of equal width, on white that covers the watermark.
    const int modules = qr.width / kQrPixelsPerModule;
    // The square shrinks when the barcode raised content_bottom, so it ends above the bars; each
    // module gets area / modules whole dots, and a code that cannot have one dot per module is
    // refused.
    const int area = std::min(l.qr_size, content_bottom - l.padding);
    const int module = modules > 0 ? area / modules : 0;
    if (module < 1) throw LabelError("the QR code of " + content.address + " does not fit on the label");
    label.qr.module_dots = module;
    label.qr.side = module * modules;
    // Centred in the right area as place_qr does, but with whole-dot modules at every resolution,
    // 300 dpi included.
    label.qr.x = width - l.right_area_width + (l.right_area_width - label.qr.side) / 2;
    label.qr.y = l.padding;
    paste_scaled(canvas, qr, label.qr.x, label.qr.y, label.qr.side);

    if (draw_code) {
        // Quiet zones and the line under the bars on plain white, the watermark included.
        fill_white(canvas, label.barcode_x, label.barcode_y - l.small_gap, label.barcode_x + label.barcode_width,
                   height);
        // Bars start after kQuietModules blank modules; each dark module becomes a solid block
        // module_dots wide and bar_height tall, and light modules stay white from the band.
        const int first_bar = label.barcode_x + kQuietModules * label.module_dots;
        for (std::size_t i = 0; i < code.modules.size(); ++i) {
            if (!code.modules[i]) continue;
            const int x = first_bar + static_cast<int>(i) * label.module_dots;
            fill_black(canvas, x, label.barcode_y, x + label.module_dots, label.barcode_y + label.bar_height);
        }
        draw_text(canvas, barcode_font, label.barcode_text, kBlack);
    }
    return label;
}

LabelResult generate_gs1_label_png(const Gs1LabelContent& content, LabelSize size, int dpi,
                                   const std::string& watermark) {
    // The result carries barcode_left_out next to the file name, telling whether the saved label
    // lacks its barcode; the file is named from the content's token.
    const RenderedGs1Label label = render_gs1_label(content, size, dpi, watermark);
    const std::string name = (label_folder() / label_file_name(content.token, clock().now())).string();
    write_png(name, label.image, dpi);
    try {
        desktop().open_url(content.address);
    } catch (...) {
        // As with the label above: the file stands whether or not a browser came up.
    }
    return {name, label.barcode_left_out};
}

}  // namespace tarnvik::label
