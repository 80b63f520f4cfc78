#include "tests/printing/label_files.h"

#include "station/label/font.h"
#include "station/label/label.h"
#include "station/label/png_writer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tarnvik::printing::testing {

namespace fs = std::filesystem;

LabelFiles::LabelFiles() {
    std::string pattern = (fs::temp_directory_path() / "tarnvik-zpl-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    label::set_font_folders({"/usr/share/fonts/truetype/liberation2"});
}

LabelFiles::~LabelFiles() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

fs::path LabelFiles::make(const std::string& token, int dpi) {
    const std::string address = kAddressPrefix + token;
    const auto label = label::render_label("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan",
                                           label::encode_qr(address), token, address, {}, dpi);
    const fs::path file = folder_ / ("etiqueta_" + token.substr(0, 20) + "_" + std::to_string(dpi) + ".png");
    label::write_png(file, label.image, dpi);
    return file;
}

std::string scanned_text(const fs::path& image) {
    std::FILE* pipe = popen(("zbarimg --raw -q '" + image.string() + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

}  // namespace tarnvik::printing::testing
