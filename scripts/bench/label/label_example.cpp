// Makes docs/label-example.png (or the same label at another resolution) with the real renderer,
// in a scratch folder set up the way the station's runtime folder is (Liberation Sans copied in
// as the two Arial faces).
#include "common/clock.h"
#include "common/desktop.h"
#include "scripts/bench/label/quiet_seams.h"
#include "station/label/label.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int dpi = argc == 3 ? std::atoi(argv[2]) : 300;
    if (argc < 2 || argc > 3 || dpi < 1) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [DPI]\n", argv[0]);
        return 2;
    }
    const fs::path output = fs::absolute(argv[1]);
    const fs::path faces = "/usr/share/fonts/truetype/liberation2";
    const fs::path scratch = fs::temp_directory_path() / ("tarnvik-label-example-" + std::to_string(::getpid()));
    try {
        fs::create_directories(scratch);
        fs::copy_file(faces / "LiberationSans-Regular.ttf", scratch / "arial.ttf");
        fs::copy_file(faces / "LiberationSans-Bold.ttf", scratch / "arialbd.ttf");
        std::ofstream(scratch / "tarnvik.conf") << "";  // a site folder: the label is written here
        fs::current_path(scratch);
        tarnvik::set_clock(std::make_shared<FixedClock>());
        tarnvik::set_desktop(std::make_shared<NoDesktop>());

        const std::string token = "3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348";
        const std::string address = "http://127.0.0.1:5000/request/" + token;
        const std::string name = tarnvik::label::generate_label_png(
            "AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan", tarnvik::label::encode_qr(address), token, address,
            {}, dpi);
        fs::copy_file(name, output, fs::copy_options::overwrite_existing);
        std::printf("%s\n", output.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "label_example: %s\n", error.what());
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return 1;
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
