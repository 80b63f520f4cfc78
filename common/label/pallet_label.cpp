/*
 * Draws a pallet label as an in-memory RGB image and writes it out as a PNG. The canvas is A5
 * (148×210 mm) or A6 (105×148 mm) at the printer's resolution. render first turns the content into
 * GS1 element groups. It drops any group too wide for a barcode of its own, then packs the rest
 * into as few GS1-128 symbols as will fit. Next it lays out the company block, QR code and titled
 * fields from the top down with a shared `y` cursor, and the SSCC barcode and content barcodes
 * from the bottom up. Whenever data cannot go into a barcode, Drawn::text_only is set, and
 * write_pallet_label_png reports it with the file's path.
 */
#include "common/label/pallet_label.h"

#include "common/label/font.h"
#include "common/label/gs1_128.h"
#include "common/label/label.h"
#include "common/label/label_error.h"
#include "common/label/png_writer.h"
#include "common/label/qr_code.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace tarnvik::label {

namespace {

constexpr const char* kBoldFace = "arialbd.ttf";
constexpr const char* kRegularFace = "arial.ttf";
// The quiet zone, in modules, on each side of every symbol; it counts towards the width a symbol
// must fit.
constexpr int kQuietModules = 10;
// The narrowest module is this, rounded up to whole dots: at 300 dpi, 0.495 ÷ 25.4 × 300 = 5.85,
// so 6 dots; at 203 dpi it is 3.96, so 4.
constexpr double kMinModuleMm = 0.495;
constexpr double kSsccBarMm = 32;  // 31.75 mm at the least, whatever the truncation to dots
constexpr double kMinContentBarMm = 12;

void fill(RgbImage& canvas, int x0, int y0, int x1, int y1, std::uint8_t value) {
    // The rectangle is clipped to the canvas, and an empty or inverted one draws nothing, because
    // the row loop does not run or memset gets a length of 0.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, canvas.width), y1 = std::min(y1, canvas.height);
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = canvas.rgb.data() + (static_cast<std::size_t>(y) * canvas.width + x0) * 3;
        std::memset(row, value, static_cast<std::size_t>(std::max(0, x1 - x0)) * 3);
    }
}

// Darkens rather than overwrites: each channel is scaled by (255 − coverage) ÷ 255, rounded, so
// black text lands on white and overlapping glyphs only get darker. Pixels off the canvas are
// skipped one by one.
void draw_text(RgbImage& canvas, const Font& font, const std::string& text, int x, int y) {
    for (const PlacedGlyph& glyph : font.layout(text).glyphs) {
        const GlyphBitmap& bitmap = *glyph.bitmap;
        for (int row = 0; row < bitmap.rows; ++row) {
            const int py = y + glyph.y + row;
            if (py < 0 || py >= canvas.height) continue;
            for (int column = 0; column < bitmap.width; ++column) {
                const int px = x + glyph.x + column;
                const int coverage = bitmap.coverage[static_cast<std::size_t>(row) * bitmap.width + column];
                if (px < 0 || px >= canvas.width || coverage == 0) continue;
                std::uint8_t* pixel = canvas.rgb.data() + (static_cast<std::size_t>(py) * canvas.width + px) * 3;
                for (int i = 0; i < 3; ++i)
                    pixel[i] = static_cast<std::uint8_t>((pixel[i] * (255 - coverage) + 127) / 255);
            }
        }
    }
}

// The face at the largest size up to `pixel_size` at which `text` fits `max_width`.
Font fitted(FontLoader& fonts, const char* face, int pixel_size, const std::string& text, int max_width) {
    Font font = fonts.load(face, pixel_size);
    // Steps down one pixel size at a time and stops at 1 even if the text is still too wide, so
    // the result can still overflow `max_width`.
    for (int px = pixel_size - 1; px >= 1 && text_size(text, font).width > max_width; --px) font = fonts.load(face, px);
    return font;
}

// Only AIs 37 and 10 count as variable length; every other AI this file builds (00, 02, 15, 310n)
// is fixed.
bool is_fixed_length(const std::string& ai) { return ai != "37" && ai != "10"; }

// Fixed-length elements first, so that only variable-length ones need a separator.
std::vector<Gs1Element> barcode_order(std::vector<Gs1Element> elements) {
    // A stable partition keeps each class in its own order: {02, 37, 3103, 10} becomes {02, 3103,
    // 37, 10}.
    std::stable_partition(elements.begin(), elements.end(),
                          [](const Gs1Element& e) { return is_fixed_length(e.ai); });
    return elements;
}

std::string human_readable(const std::vector<Gs1Element>& elements) {
    std::string text;
    // Elements are joined with two spaces, e.g. "(02) …  (37) 40".
    for (const Gs1Element& e : elements) text += (text.empty() ? "(" : "  (") + e.ai + ") " + e.value;
    return text;
}

std::string two_digits(int value) {
    char text[8];
    // Keeps only the last two digits, so a year of 2025 prints as "25".
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

std::string weight_kg_text(long long grams) {
    char text[40];
    // 1030 g gives "1,030"; render has already refused negative weights.
    std::snprintf(text, sizeof text, "%lld,%03lld", grams / 1000, grams % 1000);
    return text;
}

// (3103) while the weight has six digits in grams, else fewer decimals, rounded half up.
std::optional<Gs1Element> weight_element(long long grams) {
    // The divisor grows by ten for each decimal dropped. Example: 1234567 g is over 999999 with
    // three decimals; with two it is (1234567 + 5) ÷ 10 = 123457, giving (3102) 123457, that is
    // 1234.57 kg. Nothing is returned once even whole kilograms exceed six digits.
    long long divisor = 1;
    for (int decimals = 3; decimals >= 0; --decimals, divisor *= 10) {
        const long long value = (grams + divisor / 2) / divisor;
        if (value <= 999999) {
            char text[24];
            std::snprintf(text, sizeof text, "%06lld", value);
            return Gs1Element{"310" + std::to_string(decimals), text};
        }
    }
    return std::nullopt;
}

struct Barcode {
    std::vector<Gs1Element> elements;
    Gs1_128 code;
    // The encoded module count plus 2 × kQuietModules; it is compared against max_modules.
    int modules = 0;  // with the quiet zones
};

struct Field {
    std::string title;
    std::string value;
};

struct Drawn {
    RgbImage image;
    // Set whenever some data ends up on the label as text only.
    bool text_only = false;
};

// Throws LabelError for a resolution under 1 dpi, an invalid SSCC, a count outside 0..99999999, a
// negative weight, or a GTIN with no boxes.
Drawn render(const PalletLabelContent& content, PalletLabelSize size, int dpi) {
    if (dpi < 1) throw LabelError("the resolution must be at least 1 dpi, not " + std::to_string(dpi));
    if (!gs1::sscc_valid(content.sscc)) throw LabelError("the SSCC " + content.sscc + " is not valid");
    if (content.count < 0 || content.count > 99999999)
        throw LabelError("a pallet cannot hold " + std::to_string(content.count) + " boxes");
    if (content.net_grams < 0) throw LabelError("a net weight cannot be negative");
    const bool a5 = size == PalletLabelSize::a5;
    const int width = mm_to_px(a5 ? 148 : 105, dpi);
    const int height = mm_to_px(a5 ? 210 : 148, dpi);
    const auto mm = [dpi](double millimetres) { return mm_to_px(millimetres, dpi); };
    const int module = std::max(1, static_cast<int>(std::ceil(kMinModuleMm / 25.4 * dpi - 1e-9)));

    Drawn drawn;
    RgbImage& canvas = drawn.image;
    try {
        // The canvas starts all white; an allocation failure becomes a LabelError so callers see a
        // single error type.
        canvas.rgb.assign(static_cast<std::size_t>(width) * height * 3, 255);
    } catch (const std::bad_alloc&) {
        throw LabelError("not enough memory for a pallet label at " + std::to_string(dpi) + " dpi");
    }
    canvas.width = width;
    canvas.height = height;
    FontLoader fonts;
    const int margin = mm(4);
    const int text_width = width - 2 * margin;

    // ---- The barcodes' data, in groups that stay together in one symbol.
    const int max_modules = width / module;
    std::vector<std::vector<Gs1Element>> groups;
    const bool has_gtin = !content.gtin.empty();
    std::optional<Gs1Element> weight = weight_element(content.net_grams);
    if (has_gtin) {
        if (content.count < 1) throw LabelError("a pallet of GTIN " + content.gtin + " needs a count of boxes");
        // The GTIN and the count are one group, so they always share a symbol.
        groups.push_back({{"02", content.gtin}, {"37", std::to_string(content.count)}});
        if (content.net_grams > 0) {
            // A positive weight too large for any (310n) element makes the label text only for
            // that datum.
            if (weight)
                groups.push_back({*weight});
            else
                drawn.text_only = true;
        }
        if (content.best_before) {
            const gs1::Day& d = *content.best_before;
            groups.push_back({{"15", two_digits(d.year) + two_digits(d.month) + two_digits(d.day)}});
        }
        if (!content.batch.empty()) {
            // A batch that fails is_ai82_text with a limit of 20 characters stays off the
            // barcodes.
            if (gs1::is_ai82_text(content.batch, 20))
                groups.push_back({{"10", content.batch}});
            else
                drawn.text_only = true;
        }
    }
    const auto fits = [&](const std::vector<Gs1Element>& elements, Barcode& out) {
        out.elements = barcode_order(elements);
        out.code = encode_gs1_128(out.elements);
        out.modules = static_cast<int>(out.code.modules.size()) + 2 * kQuietModules;
        return out.modules <= max_modules;
    };
    // A group too wide for a barcode of its own is text only.
    std::erase_if(groups, [&](const std::vector<Gs1Element>& group) {
        Barcode alone;
        const bool too_wide = !fits(group, alone);
        drawn.text_only = drawn.text_only || too_wide;
        return too_wide;
    });
    // As few barcodes as will carry the groups. Every split of them is tried, as restricted
    // growth strings, which list the splits that keep earlier groups together first; the first
    // split with the fewest barcodes is kept.
    std::vector<Barcode> barcodes;
    const std::size_t n = groups.size();
    // block[g] is the symbol that group g goes into; block[0] is always 0, and each entry is at
    // most one more than the largest before it.
    std::vector<std::size_t> block(n, 0);
    // Raises the rightmost entry that may still grow and zeroes the ones after it. For three
    // groups the order is 000, 001, 010, 011, 012, so the first split tried puts everything into
    // one symbol.
    const auto next_split = [&] {
        for (std::size_t i = n; i-- > 1;) {
            if (block[i] <= *std::max_element(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(i))) {
                ++block[i];
                std::fill(block.begin() + static_cast<std::ptrdiff_t>(i) + 1, block.end(), 0);
                return true;
            }
        }
        return false;
    };
    if (n > 0) {
        do {
            const std::size_t blocks = *std::max_element(block.begin(), block.end()) + 1;
            // A split that would not use fewer symbols than the best so far is skipped. In a
            // do-while, continue still reaches next_split, and ties keep the earlier split.
            if (!barcodes.empty() && blocks >= barcodes.size()) continue;
            std::vector<Barcode> candidate(blocks);
            bool all_fit = true;
            for (std::size_t b = 0; b < blocks && all_fit; ++b) {
                std::vector<Gs1Element> elements;
                for (std::size_t g = 0; g < n; ++g)
                    if (block[g] == b) elements.insert(elements.end(), groups[g].begin(), groups[g].end());
                all_fit = fits(elements, candidate[b]);
            }
            // Every group here fits alone, so the last split of all singletons always fits, and
            // barcodes is non-empty whenever n > 0.
            if (all_fit) barcodes = std::move(candidate);
        } while (next_split());
    }
    Barcode sscc;
    // The SSCC alone must fit the width; otherwise no label is made.
    if (!fits({{"00", content.sscc}}, sscc)) throw LabelError("the SSCC's barcode is wider than the label");

    // ---- The foot, from the bottom up: the SSCC lowest, the content above it.
    const int hri_px = mm(a5 ? 3.4 : 2.8);
    const int hri_gap = mm(0.6);
    const int barcode_gap = mm(2);
    const int sscc_bar = mm(kSsccBarMm);
    // The SSCC symbol sits 2 mm above the bottom, with its text and gap below the bars.
    const int sscc_top = height - mm(2) - hri_px - hri_gap - sscc_bar;

    // ---- The company block and the titled fields, from the top down.
    int y = mm(3);
    const Font name_font = fitted(fonts, kBoldFace, mm(a5 ? 6 : 4.5), content.company_name, text_width);
    draw_text(canvas, name_font, content.company_name, margin, y);
    y += mm(a5 ? 7.5 : 5.5);
    if (!content.company_address.empty()) {
        const Font address_font = fitted(fonts, kRegularFace, mm(a5 ? 4 : 3), content.company_address, text_width);
        draw_text(canvas, address_font, content.company_address, margin, y);
        y += mm(a5 ? 5 : 4);
    }
    // A rule at least one dot thick, even at low resolutions where 0.3 mm truncates to 0.
    fill(canvas, 0, y, width, y + std::max(1, mm(0.3)), 0);
    y += mm(2);

    const RgbImage qr_image = encode_qr(content.address);
    // The QR image's width in modules, quiet zone included; each module is redrawn as a square of
    // whole dots, at least 1.
    const int qr_modules = qr_image.width / kQrPixelsPerModule;
    const int qr_module = std::max(1, mm(a5 ? 34 : 27) / qr_modules);
    const int qr_side = qr_module * qr_modules;
    const int qr_x = width - margin - qr_side + kQrQuietModules * qr_module;
    // Half the top quiet zone rises above the cursor; only dark modules are filled, so the white
    // zone covers nothing.
    const int qr_y = y - kQrQuietModules * qr_module / 2;
    for (int my = 0; my < qr_modules; ++my)
        for (int mx = 0; mx < qr_modules; ++mx) {
            // Each module is read from the top-left pixel of its cell in the source image.
            const std::size_t at = (static_cast<std::size_t>(my * kQrPixelsPerModule) * qr_image.width +
                                    static_cast<std::size_t>(mx * kQrPixelsPerModule)) * 3;
            if (qr_image.rgb[at] != 0) continue;
            const int x0 = qr_x - kQrQuietModules * qr_module + mx * qr_module;
            const int y0 = qr_y + my * qr_module;
            fill(canvas, x0, y0, x0 + qr_module, y0 + qr_module, 0);
        }
    const int qr_bottom = qr_y + qr_side;
    // Width left for text between the left margin and the QR image's left edge.
    const int beside_qr = qr_x - kQrQuietModules * qr_module - margin;

    const int title_px = mm(a5 ? 3 : 2.4);
    const int value_px = mm(a5 ? 5.5 : 4);
    const int title_step = mm(a5 ? 3.5 : 2.8);
    const int value_step = mm(a5 ? 7 : 4.9);
    // The title goes at the cursor in the regular face and the value one title_step below it in
    // bold, each shrunk to its column.
    const auto field = [&](const Field& f, int x, int column_width) {
        draw_text(canvas, fitted(fonts, kRegularFace, title_px, f.title, column_width), f.title, x, y);
        draw_text(canvas, fitted(fonts, kBoldFace, value_px, f.value, column_width), f.value, x,
                  y + title_step);
    };
    field({"SSCC", content.sscc}, margin, beside_qr);
    y += title_step + value_step;
    if (!content.product_name.empty() || has_gtin) {
        field({"CONTENT", content.product_name}, margin, beside_qr);
        y += title_step + value_step;
        if (has_gtin) {
            const std::string gtin = "GTIN " + content.gtin;
            draw_text(canvas, fitted(fonts, kRegularFace, mm(a5 ? 4 : 3), gtin, beside_qr), gtin, margin, y - mm(0.5));
            y += mm(a5 ? 5.5 : 3.8);
        }
    }
    std::vector<Field> pairs;
    if (content.count > 0) pairs.push_back({"COUNT", std::to_string(content.count)});
    if (content.net_grams > 0) pairs.push_back({"NET WEIGHT (kg)", weight_kg_text(content.net_grams)});
    if (!content.batch.empty()) pairs.push_back({"BATCH/LOT", content.batch});
    if (content.best_before) {
        const gs1::Day& d = *content.best_before;
        pairs.push_back({"BEST BEFORE", two_digits(d.day) + "." + two_digits(d.month) + "." + two_digits(d.year)});
    }
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        // Rows still beside the QR are kept narrower; rows below it get the full text width. A
        // lone last field takes the whole row, while a paired first field stops 2 mm before the
        // second column.
        const int row_width = y < qr_bottom ? beside_qr : text_width;
        const int column = beside_qr / 2;
        field(pairs[i], margin, i + 1 < pairs.size() ? column - mm(2) : row_width);
        if (i + 1 < pairs.size()) field(pairs[i + 1], margin + column, row_width - column);
        y += title_step + value_step;
    }
    // The rule goes below whichever ends lower, the fields or the QR image.
    const int middle_bottom = std::max(y, qr_bottom) + mm(1);
    fill(canvas, 0, middle_bottom, width, middle_bottom + std::max(1, mm(0.3)), 0);

    // ---- Content barcodes share what is left between the fields and the SSCC; a barcode that
    // cannot have its least height is left out, its data on the label as text.
    const int space = sscc_top - (middle_bottom + mm(2));
    const int block_extra = hri_gap + hri_px + barcode_gap;
    // Symbols are dropped from the end until each left gets at least 12 mm of bars, and the
    // dropped data counts as text only.
    while (!barcodes.empty() &&
           space / static_cast<int>(barcodes.size()) - block_extra < mm(kMinContentBarMm)) {
        barcodes.pop_back();
        drawn.text_only = true;
    }
    // No taller than the SSCC's: on A5 the spare height would otherwise go to one huge symbol.
    const int content_bar =
        barcodes.empty() ? 0 : std::min(sscc_bar, space / static_cast<int>(barcodes.size()) - block_extra);

    const auto draw_barcode = [&](const Barcode& b, int top, int bar_height) {
        // Centres the symbol with its quiet zones, then moves past the left zone to the first bar.
        const int x = (width - b.modules * module) / 2 + kQuietModules * module;
        for (std::size_t i = 0; i < b.code.modules.size(); ++i)
            if (b.code.modules[i]) {
                const int left = x + static_cast<int>(i) * module;
                fill(canvas, left, top, left + module, top + bar_height, 0);
            }
        const std::string text = human_readable(b.elements);
        const Font font = fitted(fonts, kRegularFace, hri_px, text, b.modules * module);
        // The text is centred on the label and may shrink to the symbol's width, quiet zones
        // included.
        draw_text(canvas, font, text, (width - text_size(text, font).width) / 2, top + bar_height + hri_gap);
    };
    // Content symbols are stacked directly above the SSCC, the first one highest.
    int top = sscc_top - static_cast<int>(barcodes.size()) * (content_bar + block_extra);
    for (const Barcode& b : barcodes) {
        draw_barcode(b, top, content_bar);
        top += content_bar + block_extra;
    }
    draw_barcode(sscc, sscc_top, sscc_bar);
    return drawn;
}

}  // namespace

PalletLabelMade write_pallet_label_png(const PalletLabelContent& content, PalletLabelSize size, int dpi,
                                       const std::filesystem::path& folder) {
    // Any LabelError from render propagates before a file is opened, so a failed label writes
    // nothing.
    const Drawn drawn = render(content, size, dpi);
    // The name depends only on the SSCC, so drawing the same pallet again replaces its file.
    const std::filesystem::path path = folder / ("pallet_" + content.sscc + ".png");
    write_png(path, drawn.image, dpi);
    return {path.string(), drawn.text_only};
}

}  // namespace tarnvik::label
