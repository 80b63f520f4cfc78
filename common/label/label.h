#pragma once

#include "common/clock.h"
#include "common/label/font.h"
#include "common/label/label_error.h"
#include "common/label/qr_code.h"
#include "common/label/text.h"

#include <optional>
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
    int info_px = 18;  // the two link lines: a fixed type size in points, whatever the label's size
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

// Every position and size is a fraction of the label's width or height in dots, and so follows
// its millimetres at any resolution; the two link lines have fixed type sizes in points
// (kLinkCaptionPoints, kLinkPoints: 18 and 20 dots at 300 dpi).
LabelLayout compute_layout(int width, int height, int dpi = 300);

inline constexpr double kLinkCaptionPoints = 4.32;
inline constexpr double kLinkPoints = 4.8;

// A type size in points as a whole number of dots at `dpi`, at least 1.
int points_to_dots(double points, int dpi);

// Where the QR square lies and how wide each of its modules is.
struct QrPlacement {
    int x = 0;
    int y = 0;
    int side = 0;
    int module_dots = 0;  // 0 where the modules are not all equal (the 300-dpi label)
};

// The QR image's square inside the layout's QR area. At 300 dpi it fills the area, as labels
// always had it, its modules 9 or 10 dots wide; at any other resolution it is the largest
// square of whole, equal modules that fits, centred in the area, the rest of the area white.
// `modules` is the image's width in modules (quiet zone included).
QrPlacement place_qr(const LabelLayout& layout, int modules, int dpi);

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
    QrPlacement qr;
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

// The pale word across every label; [label] watermark may change it, and an empty text leaves
// the label without one.
inline constexpr const char* kDefaultWatermark = "EXEMPLO";

// Draws a label in memory. Throws LabelError on bad input or when the bold face is missing.
RenderedLabel render_label(const std::string& product_name, const std::string& weight_text,
                           const std::string& packing_date, const std::string& producer, const RgbImage& qr,
                           const std::string& token, const std::string& address, LabelSize size = {},
                           int dpi = 300, const std::string& watermark = kDefaultWatermark);

// "etiqueta_<first 20 characters of safe_filename(token)>_<YYYYMMDD_HHMMSS>.png"
std::string label_file_name(const std::string& token, const LocalDateTime& when);

// Draws the label, writes it into the working directory (replacing a file of the same name),
// opens `address` in the browser and returns the file's bare name. Throws LabelError, having
// written nothing and opened nothing, when the label cannot be made.
std::string generate_label_png(const std::string& product_name, const std::string& weight_text,
                               const std::string& packing_date, const std::string& producer, const RgbImage& qr,
                               const std::string& token, const std::string& address, LabelSize size = {},
                               int dpi = 300, const std::string& watermark = kDefaultWatermark);

// ---- The retail label of a batch with a GTIN ----
//
// Left column, top to bottom: the product name in upper case (smaller, or on two lines, until it
// fits its column: it is never cut), "Peso Líq: 1,030 kg", "Lote: <batch>", "Embalado em:
// <date>", with a best-before date "Consumir de preferência antes de: <date>" (on two lines when
// one is too narrow), and the producer as on the label above. Right: the QR code of the GS1
// Digital Link address, in whole equal modules. With barcode data, a GS1-128 barcode across the
// foot: modules of whole dots and at least 0.25 mm, bars 11 mm high, ten modules of quiet zone on
// each side inside the label, and the element string under it. The watermark lies under it all.
struct Gs1LabelContent {
    std::string product_name;                 // the batch's description, else its number
    std::string net_kilograms;                // "1.03": drawn with three decimals and a decimal comma
    std::string batch;
    std::string packing_date;                 // DD/MM/YYYY
    std::optional<std::string> best_before;   // DD/MM/YYYY
    std::string producer;
    std::string address;                      // the Digital Link address the QR code carries
    std::optional<std::string> barcode_data;  // the element string, when [label] barcode = gs1-128
    std::string token;                        // names the file, as on the label above
};

// "Peso Líq: " and the weight as the label prints it: "1,030 kg". Throws LabelError when the text
// is no weight in kilograms of at most 999.999 kg.
std::string gs1_weight_text(const std::string& net_kilograms);

// The smallest whole number of dots at least 0.25 mm wide: 2 at 203 dpi, 3 at 300, 6 at 600.
int barcode_module_dots(int dpi);

struct RenderedGs1Label {
    RgbImage image;
    int head_px = 0;  // the size the product name was drawn at
    std::vector<PlacedText> product_lines;
    PlacedText weight;
    PlacedText batch;
    PlacedText packed;
    std::vector<PlacedText> best_before;  // none, one or two lines
    PlacedText producer_caption;
    std::vector<PlacedText> producer_lines;
    QrPlacement qr;
    // The barcode's place, quiet zones included; all zero when there is none.
    bool barcode = false;
    bool barcode_left_out = false;  // there was data, but the barcode is wider than the label
    int barcode_x = 0, barcode_y = 0, barcode_width = 0, bar_height = 0, module_dots = 0, barcode_modules = 0;
    PlacedText barcode_text;
};

// Draws the retail label in memory. Needs both faces (its sizes are fitted to the text), so a
// missing face is a LabelError, as is data that the barcode library refuses.
RenderedGs1Label render_gs1_label(const Gs1LabelContent& content, LabelSize size = {}, int dpi = 300,
                                  const std::string& watermark = kDefaultWatermark);

struct LabelResult {
    std::string path;
    bool barcode_left_out = false;
};

// As generate_label_png: the file goes into the label folder under the same name, and the
// address opens in the browser.
LabelResult generate_gs1_label_png(const Gs1LabelContent& content, LabelSize size = {}, int dpi = 300,
                                   const std::string& watermark = kDefaultWatermark);

}  // namespace tarnvik::label
