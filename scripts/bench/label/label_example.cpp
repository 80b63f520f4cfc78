// Makes docs/label-example.png (or the same label at another resolution), and with "gs1" or
// "gs1-barcode" docs/label-gs1.png and docs/label-gs1-barcode.png, with the real renderer,
// in a scratch folder set up the way the station's runtime folder is (Liberation Sans copied in
// as the two Arial faces).
#include "common/clock.h"
#include "common/desktop.h"
#include "scripts/bench/label/quiet_seams.h"
#include "common/label/label.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

// Takes OUTPUT.png, an optional DPI (300 when absent) and an optional layout; prints the output
// path and exits 0 on success, 2 on bad usage and 1 when any step throws.
int main(int argc, char** argv) {
    // atoi yields 0 for text that is not a number, so "abc" becomes 0 and the dpi < 1 check below
    // rejects it.
    const int dpi = argc >= 3 ? std::atoi(argv[2]) : 300;
    // The layout is read only when all three arguments are given; an empty layout selects the
    // everyday label.
    const std::string layout = argc == 4 ? argv[3] : "";
    if (argc < 2 || argc > 4 || dpi < 1 || (layout != "" && layout != "gs1" && layout != "gs1-barcode")) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [DPI [gs1|gs1-barcode]]\n", argv[0]);
        return 2;
    }
    // Made absolute before the working folder moves to scratch, so a relative OUTPUT.png still
    // lands in the caller's folder.
    const fs::path output = fs::absolute(argv[1]);
    const fs::path faces = "/usr/share/fonts/truetype/liberation2";
    // The process id in the name keeps two runs at once from sharing a folder.
    const fs::path scratch = fs::temp_directory_path() / ("tarnvik-label-example-" + std::to_string(::getpid()));
    try {
        fs::create_directories(scratch);
        // copy_file throws when a face is missing or the target exists; the catch below removes
        // the scratch folder.
        fs::copy_file(faces / "LiberationSans-Regular.ttf", scratch / "arial.ttf");
        fs::copy_file(faces / "LiberationSans-Bold.ttf", scratch / "arialbd.ttf");
        std::ofstream(scratch / "tarnvik.conf") << "";  // a site folder: the label is written here
        fs::current_path(scratch);
        tarnvik::set_clock(std::make_shared<FixedClock>());
        tarnvik::set_desktop(std::make_shared<NoDesktop>());

        const std::string token = "3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348";
        const std::string address = "http://127.0.0.1:5000/request/" + token;
        std::string name;
        if (layout.empty()) {
            name = tarnvik::label::generate_label_png("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan",
                                                      tarnvik::label::encode_qr(address), token, address, {}, dpi);
        } else {
            tarnvik::label::Gs1LabelContent content;
            content.product_name = "Açúcar mascavo orgânico";
            content.net_kilograms = "1.03";
            content.batch = "L2603-A";
            content.packing_date = "05/03/2026";
            content.best_before = "01/09/2026";
            content.producer = "Kestrovan";
            content.address = "https://verifica.example.com/01/09501101530003/10/L2603-A/21/7KQ2M9XW4HB8TC3R"
                              "?3103=001030&13=260305&15=260901";
            // Plain "gs1" leaves barcode_data empty; only "gs1-barcode" fills it.
            if (layout == "gs1-barcode") content.barcode_data = "(01)09501101530003(3103)001030(15)260901(10)L2603-A";
            content.token = token;
            name = tarnvik::label::generate_gs1_label_png(content, {}, dpi).path;
        }
        // The label is copied out before the scratch folder, where it was written, is removed.
        fs::copy_file(name, output, fs::copy_options::overwrite_existing);
        std::printf("%s\n", output.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "label_example: %s\n", error.what());
        // The error_code overload keeps a failed cleanup from throwing out of the handler.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return 1;
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
