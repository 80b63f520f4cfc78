/*
 * Builds real label PNG files with the station's renderers in a private temporary folder, so
 * printing tests can use them, and reads codes back from images with zbarimg. The constructor
 * creates a unique folder and sets the font folder before any render. The destructor deletes the
 * folder with every file in it. Each make method fills in fixed content, renders it at the
 * requested dpi and writes a PNG that records that dpi. File names are built from the inputs, so
 * files made at different resolutions never share a name.
 */
#include "tests/printing/label_files.h"

#include "common/label/font.h"
#include "common/label/label.h"
#include "common/label/pallet_label.h"
#include "common/label/png_writer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tarnvik::printing::testing {

namespace fs = std::filesystem;

LabelFiles::LabelFiles() {
    // mkdtemp replaces the trailing X's in place, so the string's own buffer is passed and
    // afterwards holds the name of the folder it created.
    std::string pattern = (fs::temp_directory_path() / "tarnvik-zpl-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    // Renders that follow look their fonts up in this folder.
    label::set_font_folders({"/usr/share/fonts/truetype/liberation2"});
}

LabelFiles::~LabelFiles() {
    // Removal errors are ignored because a destructor must not throw; at worst a temporary folder
    // is left behind.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

fs::path LabelFiles::make(const std::string& token, int dpi) {
    const std::string address = kAddressPrefix + token;
    const auto label = label::render_label("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan",
                                           label::encode_qr(address), token, address, {}, dpi);
    // The name uses the first 20 bytes of the token plus the dpi, so the same token rendered at
    // 203 and 600 dpi gives two files.
    const fs::path file = folder_ / ("etiqueta_" + token.substr(0, 20) + "_" + std::to_string(dpi) + ".png");
    label::write_png(file, label.image, dpi);
    return file;
}

fs::path LabelFiles::make_gs1(int dpi, bool barcode) {
    label::Gs1LabelContent content;
    content.product_name = "Açúcar mascavo orgânico";
    content.net_kilograms = "1.03";
    content.batch = "L2603-A";
    content.packing_date = "05/03/2026";
    content.best_before = "01/09/2026";
    content.producer = "Kestrovan";
    content.address = "https://v.example.com/01/09501101530003/10/L2603-A/21/7KQ2M9XW4HB8TC3R?3103=001030&13=260305";
    // The bracketed application identifiers are passed as written. Only when barcode is set does
    // the content carry them.
    if (barcode) content.barcode_data = "(01)09501101530003(3103)001030(15)260901(10)L2603-A";
    const auto label = label::render_gs1_label(content, {}, dpi);
    const fs::path file = folder_ / ("gs1_" + std::to_string(dpi) + (barcode ? "_barcode" : "") + ".png");
    label::write_png(file, label.image, dpi);
    return file;
}

fs::path LabelFiles::make_pallet(int dpi) {
    label::PalletLabelContent content;
    content.company_name = "Kestrovan Alimentos Lda.";
    content.company_address = "Rua das Flores 12, 4050-262 Porto";
    content.sscc = "378912340000000010";
    content.gtin = "17891234000016";
    content.product_name = "Açúcar mascavo orgânico 1 kg";
    content.count = 48;
    content.net_grams = 49440;
    content.batch = "L2603-A";
    content.best_before = gs1::Day{2027, 9, 1};
    content.address = "https://v.example.com/00/378912340000000010";
    // write_pallet_label_png picks the file name inside the folder it is given, so each dpi gets
    // its own subfolder. create_directory does nothing if the folder already exists.
    const fs::path dpi_folder = folder_ / ("pallet_" + std::to_string(dpi));
    fs::create_directory(dpi_folder);
    return label::write_pallet_label_png(content, PalletLabelSize::a6, dpi, dpi_folder).path;
}

std::string scanned_text(const fs::path& image) {
    // Single quotes keep a path containing spaces as one argument to the shell. Error output is
    // discarded, so only decoded text is read.
    std::FILE* pipe = popen(("zbarimg --raw -q '" + image.string() + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    // Drops the one line end zbarimg adds, so the result equals the encoded text. An image with no
    // readable code gives empty output, which stays empty.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

}  // namespace tarnvik::printing::testing
