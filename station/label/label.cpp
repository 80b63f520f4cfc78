/*
 * Renders a product label as an in-memory RGB image and writes it as a PNG. compute_layout derives
 * every position and size from the pixel size. render_label paints in a fixed order on a white
 * canvas: a translucent watermark through an alpha layer, then the left column of product, weight,
 * date and wrapped producer lines, then the QR code scaled into its square, the token and
 * signature beneath it, and two centred link lines at the bottom. Text is drawn by blending each
 * glyph's coverage into the pixels. generate_label_png names the file from the token and the
 * clock, writes it, and then opens the address.
 */
#include "station/label/label.h"

#include "common/paths.h"

#include "common/desktop.h"
#include "station/label/png_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace tarnvik::label {

namespace {

constexpr const char* kWatermark = "EXEMPLO";
constexpr const char* kWeightPrefix = "Peso Líq: ";
constexpr const char* kDatePrefix = "Data de embalagem: ";
constexpr const char* kProducerCaption = "Produzido por:";
constexpr const char* kTokenPrefix = "LOTE: ";
constexpr const char* kSignature = "POR: __________________";
constexpr const char* kLinkCaption = "\U0001F517 Link da etiqueta (acesso local):";
constexpr const char* kBoldFace = "arialbd.ttf";
constexpr const char* kRegularFace = "arial.ttf";
constexpr std::size_t kTokenCharacters = 20;

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWatermarkColour{200, 200, 200};
constexpr int kWatermarkAlpha = 60;

// Rounded integer blend of under toward over by alpha ÷ 255. Alpha 0 gives under, and alpha 255
// gives over exactly. For the watermark on white, (255·195 + 200·60 + 127) ÷ 255 = 242.
inline std::uint8_t mix(int under, int over, int alpha) {
    return static_cast<std::uint8_t>((under * (255 - alpha) + over * alpha + 127) / 255);
}

struct Bounds {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

// Calls visit(x, y, coverage) for every inked pixel of the laid-out text inside `clip`.
template <typename Visit>
void for_each_pixel(const TextLayout& text, int x, int y, Bounds clip, Visit visit) {
    for (const PlacedGlyph& glyph : text.glyphs) {
        const GlyphBitmap& bitmap = *glyph.bitmap;
        const int left = x + glyph.x;
        const int top = y + glyph.y;
        // These bounds are relative to the glyph's own bitmap. For example, a glyph at left −3
        // with clip.left 0 starts at column 3. A glyph wholly outside the clip gives begin ≥ end,
        // and its loops do nothing.
        const int column_begin = std::max(0, clip.left - left);
        const int column_end = std::min(bitmap.width, clip.right - left);
        const int row_begin = std::max(0, clip.top - top);
        const int row_end = std::min(bitmap.rows, clip.bottom - top);
        for (int row = row_begin; row < row_end; ++row) {
            // Coverage rows are packed one byte per pixel, with a stride equal to the bitmap
            // width.
            const std::uint8_t* coverage = bitmap.coverage.data() + static_cast<std::size_t>(row) * bitmap.width;
            for (int column = column_begin; column < column_end; ++column) {
                // Zero-coverage pixels are skipped, so the visitor only touches pixels that the
                // glyph actually inks.
                if (coverage[column] != 0) {
                    visit(left + column, top + row, coverage[column]);
                }
            }
        }
    }
}

// The text is laid out anew on each call and clipped to the whole canvas, so any part beyond an
// edge is dropped.
void draw_text(RgbImage& canvas, const Font& font, const PlacedText& placed, Rgb colour) {
    for_each_pixel(font.layout(placed.text), placed.x, placed.y, {0, 0, canvas.width, canvas.height},
                   [&](int px, int py, int coverage) {
                       std::uint8_t* pixel = canvas.rgb.data() + (static_cast<std::size_t>(py) * canvas.width + px) * 3;
                       // Fully covered pixels take the colour directly; edge pixels are blended by
                       // their coverage.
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
    Bounds stored;
    std::vector<std::uint8_t> alpha;

    // x and y must lie inside `stored`; the index is taken relative to that box, row by row.
    std::uint8_t& at(int x, int y) {
        return alpha[static_cast<std::size_t>(y - stored.top) * (stored.right - stored.left) + (x - stored.left)];
    }
};

AlphaLayer text_layer(const RgbImage& canvas, const TextLayout& text, int x, int y, Rgb colour) {
    AlphaLayer layer;
    layer.colour = colour;
    Bounds& b = layer.stored;
    // The box starts inverted so the first glyph sets all four sides. With no glyphs it stays
    // inverted, and the check below turns it into an empty box.
    b = {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
         std::numeric_limits<int>::min()};
    for (const PlacedGlyph& glyph : text.glyphs) {
        b.left = std::min(b.left, x + glyph.x);
        b.top = std::min(b.top, y + glyph.y);
        b.right = std::max(b.right, x + glyph.x + glyph.bitmap->width);
        b.bottom = std::max(b.bottom, y + glyph.y + glyph.bitmap->rows);
    }
    // The box is clamped to the canvas. Text wholly off the canvas gives left ≥ right, and the
    // layer becomes empty with no alpha bytes.
    b = {std::max(b.left, 0), std::max(b.top, 0), std::min(b.right, canvas.width), std::min(b.bottom, canvas.height)};
    if (b.left >= b.right || b.top >= b.bottom) {
        b = {};
    }
    layer.alpha.assign(static_cast<std::size_t>(b.right - b.left) * (b.bottom - b.top), 0);
    return layer;
}

void draw_text(AlphaLayer& layer, const TextLayout& text, int x, int y, int alpha) {
    for_each_pixel(text, x, y, layer.stored, [&](int px, int py, int coverage) {
        std::uint8_t& a = layer.at(px, py);
        // Each pixel moves toward `alpha` by its coverage, so fully covered pixels reach exactly
        // 60. Overlapping glyphs never exceed that, since mix(60, 60, c) stays 60, and the
        // watermark keeps an even tint.
        a = mix(a, alpha, coverage);
    });
}

// Source-over: the layer's colour at its alpha over the opaque canvas.
void composite(RgbImage& canvas, AlphaLayer& layer) {
    for (int y = layer.stored.top; y < layer.stored.bottom; ++y) {
        std::uint8_t* row = canvas.rgb.data() + static_cast<std::size_t>(y) * canvas.width * 3;
        for (int x = layer.stored.left; x < layer.stored.right; ++x) {
            // Pixels that no glyph touched keep their canvas colour.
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
    // A non-positive size draws nothing.
    if (size < 1) {
        return;
    }
    auto source_index = [size](int target, int source_extent) {
        // Uses integer arithmetic with 64-bit intermediates. For a 2-pixel source stretched to
        // size 4, targets 0, 1, 2 and 3 map to sources 0, 0, 1 and 1.
        return static_cast<int>((2LL * target + 1) * source_extent / (2LL * size));
    };
    std::vector<int> columns;
    // Columns and rows that fall off the canvas are skipped, so a negative origin begins part-way
    // into the square.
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
        std::uint8_t* target = canvas.rgb.data() + (static_cast<std::size_t>(y0 + y) * canvas.width + x0 + column_begin) * 3;
        const std::uint8_t* row = source.rgb.data() + static_cast<std::size_t>(source_index(y, source.height)) * source_stride;
        // A QR image repeats each row of modules many times; a repeated row scales the same.
        if (previous_source != nullptr && std::memcmp(row, previous_source, source_stride) == 0) {
            // Both target rows cover the same columns, so the already-scaled row can be copied
            // whole.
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

// Truncates toward zero; for the non-negative products used in the layout this is the floor.
int trunc_of(double value) { return static_cast<int>(value); }

// A single white pixel; paste_scaled stretches it to fill any square with white.
const RgbImage& solid_white() {
    static const RgbImage white{1, 1, {255, 255, 255}};
    return white;
}

}  // namespace

int mm_to_px(double millimetres, int dpi) {
    const double pixels = std::trunc(millimetres / 25.4 * dpi);
    // The range is checked before the cast, because converting an out-of-range or non-finite
    // double to int is undefined behaviour.
    if (!std::isfinite(pixels) || pixels < 0 || pixels > std::numeric_limits<int>::max()) {
        char text[128];
        std::snprintf(text, sizeof text, "%g mm at %d dpi is no size in pixels", millimetres, dpi);
        throw LabelError(text);
    }
    return static_cast<int>(pixels);
}

int centred_x(int outer_width, int inner_width) { return (outer_width - inner_width) / 2; }

// There are 72 points to the inch; for example, 10 pt at 300 dpi is 41.67, which rounds to 42
// dots. The result is never below 1.
int points_to_dots(double points, int dpi) {
    return std::max(1, static_cast<int>(std::lround(points * dpi / 72.0)));
}

// Every size here is a fraction of the pixel width or height. For the default 100 × 60 mm at 300
// dpi (1181 × 708 pixels), padding is 35, the right area 425, left_width 686, line_spacing 42,
// producer_step 37 and qr_size 403.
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

    // The QR square is centred in the right area: for 1181 pixels wide, that gives 756 + (425 −
    // 403) ÷ 2 = 767.
    l.qr_x = width - l.right_area_width + (l.right_area_width - l.qr_size) / 2;
    l.qr_y = l.padding;
    l.product_y = l.padding;
    // Continuing the 1181 × 708 example: weight_y is 127, date_y 169, caption_y 211 and
    // first_producer_y 248.
    l.weight_y = l.padding + trunc_of(height * 0.13);
    l.date_y = l.weight_y + l.line_spacing;
    l.caption_y = l.date_y + l.line_spacing;
    l.first_producer_y = l.caption_y + l.producer_step;
    // The token line sits just under the QR square: 35 + 403 + 14 = 452 in the example, with
    // signature_y at 490, link_caption_y at 565 and address_y at 600.
    l.token_y = l.padding + l.qr_size + trunc_of(height * 0.02);
    l.signature_y = l.token_y + l.small_gap + trunc_of(height * 0.045);
    l.link_caption_y = l.token_y + trunc_of(height * 0.16);
    l.address_y = l.link_caption_y + trunc_of(height * 0.05);
    return l;
}

QrPlacement place_qr(const LabelLayout& layout, int modules, int dpi) {
    QrPlacement placed{layout.qr_x, layout.qr_y, layout.qr_size, 0};
    // At 300 dpi, or when the modules do not fit, the QR fills the whole square and module_dots
    // stays 0.
    if (dpi == 300 || modules < 1 || layout.qr_size < modules) return placed;
    // Each module gets a whole number of dots. For example, 403 dots over 33 modules gives 12 dots
    // each, a side of 396 and an offset of 3.
    placed.module_dots = layout.qr_size / modules;
    placed.side = placed.module_dots * modules;
    placed.x += (layout.qr_size - placed.side) / 2;
    placed.y += (layout.qr_size - placed.side) / 2;
    return placed;
}

std::vector<std::string> wrap_words(const std::string& text, const Font& font, int max_width) {
    std::vector<std::string> lines;
    std::string current;
    for (const std::string& word : split_words(text)) {
        std::string candidate = current.empty() ? word : current + " " + word;
        if (text_size(candidate, font).width <= max_width) {
            current = std::move(candidate);
        } else {
            // current is empty here only when the first word is already too wide, so no empty line
            // is pushed. An empty text yields no lines.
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
                           const std::string& token, const std::string& address, LabelSize size, int dpi) {
    if (dpi < 1) {
        throw LabelError("the resolution must be at least 1 dpi, not " + std::to_string(dpi));
    }
    // The byte count must match width × height × 3 before paste_scaled reads rows from the image.
    if (qr.width < 1 || qr.height < 1 || qr.rgb.size() != static_cast<std::size_t>(qr.width) * qr.height * 3) {
        throw LabelError("the QR image is empty or malformed");
    }
    const int width = mm_to_px(size.width_mm, dpi);
    const int height = mm_to_px(size.height_mm, dpi);
    // A tiny size can truncate to zero; for example, 0.05 mm at 300 dpi gives 0 pixels.
    if (width < 1 || height < 1) {
        char text[160];
        std::snprintf(text, sizeof text, "a label of %g × %g mm at %d dpi has no pixels", size.width_mm,
                      size.height_mm, dpi);
        throw LabelError(text);
    }

    RenderedLabel label;
    RgbImage& canvas = label.image;
    try {
        // The canvas starts white in every channel. A failed allocation is turned into a
        // LabelError that names the size.
        canvas.rgb.assign(static_cast<std::size_t>(width) * height * 3, 255);
    } catch (const std::bad_alloc&) {
        throw LabelError("not enough memory for a label of " + std::to_string(width) + " × " +
                         std::to_string(height) + " pixels");
    } catch (const std::length_error&) {
        throw LabelError("a label of " + std::to_string(width) + " × " + std::to_string(height) +
                         " pixels is too large");
    }
    // The dimensions are set only once the pixel buffer exists.
    canvas.width = width;
    canvas.height = height;
    label.layout = compute_layout(width, height, dpi);
    const LabelLayout& l = label.layout;

    // Any face of this group missing puts all five roles on the one built-in face.
    FontLoader fonts;
    // Every role starts on the built-in face, so each one holds a usable face whichever load
    // throws.
    Font bold = default_font(), semibold = bold, regular = bold, small = bold, watermark = bold;
    try {
        bold = fonts.load(kBoldFace, l.bold_px);
        semibold = fonts.load(kBoldFace, l.semibold_px);
        regular = fonts.load(kRegularFace, l.regular_px);
        small = fonts.load(kRegularFace, l.small_px);
        watermark = fonts.load(kBoldFace, l.watermark_px);
    } catch (const LabelError&) {
        bold = semibold = regular = small = watermark = default_font();
        label.default_font = true;
    }

    const TextSize mark = text_size(kWatermark, watermark);
    // The watermark is centred horizontally, with its middle at 45 % of the height.
    label.watermark = {kWatermark, centred_x(width, mark.width), trunc_of(0.45 * height - mark.height / 2.0)};
    const TextLayout mark_glyphs = watermark.layout(kWatermark);
    // The watermark goes into its own layer and is composited once, before the other text, so
    // later black text lies on top of it.
    AlphaLayer layer = text_layer(canvas, mark_glyphs, label.watermark.x, label.watermark.y, kWatermarkColour);
    draw_text(layer, mark_glyphs, label.watermark.x, label.watermark.y, kWatermarkAlpha);
    composite(canvas, layer);

    label.product = {upper_case(product_name), l.padding, l.product_y};
    draw_text(canvas, bold, label.product, kBlack);
    label.weight = {kWeightPrefix + weight_text, l.padding, l.weight_y};
    draw_text(canvas, semibold, label.weight, kBlack);
    label.date = {kDatePrefix + packing_date, l.padding, l.date_y};
    draw_text(canvas, regular, label.date, kBlack);
    label.producer_caption = {kProducerCaption, l.padding, l.caption_y};
    draw_text(canvas, regular, label.producer_caption, kBlack);
    int y = l.first_producer_y;
    // The lines are wrapped with the same semibold face they are drawn in, so measured widths
    // match drawn widths.
    for (std::string& line : wrap_words(producer, semibold, l.left_width)) {
        label.producer_lines.push_back({std::move(line), l.padding, y});
        draw_text(canvas, semibold, label.producer_lines.back(), kBlack);
        y += l.producer_step;
    }

    // encode_qr draws each module as a square of kQrPixelsPerModule pixels; any other image
    // counts one pixel a module.
    const int side = std::max(qr.width, qr.height);
    // The longer side is used, so a non-square image still yields one module count.
    label.qr = place_qr(l, side % kQrPixelsPerModule == 0 ? side / kQrPixelsPerModule : side, dpi);
    // The whole area stays covered as a whole, so nothing that ran into it reaches the quiet zone.
    if (label.qr.side < l.qr_size) paste_scaled(canvas, solid_white(), l.qr_x, l.qr_y, l.qr_size);
    // At 300 dpi the side equals qr_size, so the image is stretched to the full square.
    paste_scaled(canvas, qr, label.qr.x, label.qr.y, label.qr.side);

    // Only the first 20 characters of the token are shown.
    label.token_line = {kTokenPrefix + first_characters(token, kTokenCharacters), l.qr_x, l.token_y};
    // The 300-dpi label's token line ends a few dots short of the edge; hinting makes the same
    // text a little wider at other sizes, so there the two lines shrink a size or two to stay on it.
    if (dpi != 300 && !label.default_font) {
        const auto widest = [&] {
            return std::max(text_size(label.token_line.text, small).width, text_size(kSignature, small).width);
        };
        // The font shrinks one pixel at a time while either line is wider than the room right of
        // qr_x, and never reaches half the original size. With small_px 31, it tries 30 down to
        // 16.
        for (int px = l.small_px - 1; px > l.small_px / 2 && widest() > width - l.qr_x; --px)
            small = fonts.load(kRegularFace, px);
    }
    draw_text(canvas, small, label.token_line, kBlack);
    label.signature = {kSignature, l.qr_x, l.signature_y};
    draw_text(canvas, small, label.signature, kBlack);

    // These two have no stand-in: without the bold face the label is not made.
    const Font info = fonts.load(kBoldFace, l.info_px);
    const Font link = fonts.load(kBoldFace, l.link_px);
    // The caption is centred across the full label width; a text wider than the label starts at a
    // negative x and is cut at both edges.
    label.link_caption = {kLinkCaption, centred_x(width, text_size(kLinkCaption, info).width), l.link_caption_y};
    draw_text(canvas, info, label.link_caption, kBlack);
    label.address = {address, centred_x(width, text_size(address, link).width), l.address_y};
    draw_text(canvas, link, label.address, kBlue);
    return label;
}

std::string label_file_name(const std::string& token, const LocalDateTime& when) {
    const std::string safe = first_characters(safe_filename(token), kTokenCharacters);
    // The NUL check runs on the truncated name, so only the first 20 characters are examined.
    if (safe.find('\0') != std::string::npos) {
        throw LabelError("the token contains a NUL character and cannot name a file");
    }
    char stamp[64];
    // Gives a four-digit year followed by two-digit month, day, hour, minute and second, all
    // zero-padded.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", when.year, when.month, when.day, when.hour,
                  when.minute, when.second);
    return "etiqueta_" + safe + "_" + stamp + ".png";
}

std::string generate_label_png(const std::string& product_name, const std::string& weight_text,
                               const std::string& packing_date, const std::string& producer, const RgbImage& qr,
                               const std::string& token, const std::string& address, LabelSize size, int dpi) {
    const RenderedLabel label =
        render_label(product_name, weight_text, packing_date, producer, qr, token, address, size, dpi);
    const std::string name = (label_folder() / label_file_name(token, clock().now())).string();
    // The file is written before the browser is opened, so a write failure throws before open_url
    // runs.
    write_png(name, label.image, dpi);
    try {
        desktop().open_url(address);
    } catch (...) {
        // Whether a browser came up is not the label's concern; the file stands either way.
    }
    return name;
}

}  // namespace tarnvik::label
