#pragma once

#include "common/clock.h"
#include "station/label/font.h"
#include "station/label/label_error.h"
#include "station/label/qr_code.h"
#include "station/label/text.h"

#include <string>
#include <vector>

namespace tarnvik::label {

struct LabelSize {
    double width_mm = 100;
    double height_mm = 60;
};

// trunc(millimetres ÷ 25.4 × dpi), never rounded up. Throws LabelError when that is no
// count of pixels (negative, not finite, too large).
int mm_to_px(double millimetres, int dpi = 300);

// trunc((outer − inner) ÷ 2): toward zero, so a text wider than the label starts at a
// negative x and is cut at both edges.
int centred_x(int outer_width, int inner_width);

// Every position and size of a label that follows from its pixel size alone.
struct LabelLayout {
    int width = 0;
    int height = 0;
    int padding = 0;
    int right_area_width = 0;
    int left_width = 0;  // wrap width of the producer lines
    int line_spacing = 0;
    int producer_step = 0;
    int qr_size = 0;
    int small_gap = 0;

    int bold_px = 0;
    int semibold_px = 0;
    int regular_px = 0;
    int small_px = 0;
    int watermark_px = 0;
    int info_px = 18;  // the two link lines keep their size on every label
    int link_px = 20;

    int qr_x = 0;
    int qr_y = 0;
    int product_y = 0;
    int weight_y = 0;
    int date_y = 0;
    int caption_y = 0;
    int first_producer_y = 0;
    int token_y = 0;
    int signature_y = 0;
    int link_caption_y = 0;
    int address_y = 0;
};

LabelLayout compute_layout(int width, int height);

// Greedy word wrap: a line takes words while its width stays at most `max_width`; a word
// wider than that stands alone on its line.
std::vector<std::string> wrap_words(const std::string& text, const Font& font, int max_width);

// A text as drawn: its reference point is the left end of its font's ascender line.
struct PlacedText {
    std::string text;
    int x = 0;
    int y = 0;
};

struct RenderedLabel {
    RgbImage image;
    LabelLayout layout;
    bool default_font = false;  // the five scaled roles fell back to the built-in face
    PlacedText watermark;
    PlacedText product;
    PlacedText weight;
    PlacedText date;
    PlacedText producer_caption;
    std::vector<PlacedText> producer_lines;
    PlacedText token_line;
    PlacedText signature;
    PlacedText link_caption;
    PlacedText address;
};

// Draws a label in memory. Throws LabelError on bad input or when the bold face is missing.
RenderedLabel render_label(const std::string& product_name, const std::string& weight_text,
                           const std::string& packing_date, const std::string& producer, const RgbImage& qr,
                           const std::string& token, const std::string& address, LabelSize size = {},
                           int dpi = 300);

// "etiqueta_<first 20 characters of safe_filename(token)>_<YYYYMMDD_HHMMSS>.png"
std::string label_file_name(const std::string& token, const LocalDateTime& when);

// Draws the label, writes it into the working directory (replacing a file of the same name),
// opens `address` in the browser and returns the file's bare name. Throws LabelError, having
// written nothing and opened nothing, when the label cannot be made.
std::string generate_label_png(const std::string& product_name, const std::string& weight_text,
                               const std::string& packing_date, const std::string& producer, const RgbImage& qr,
                               const std::string& token, const std::string& address, LabelSize size = {},
                               int dpi = 300);

}  // namespace tarnvik::label
