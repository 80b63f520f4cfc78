#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A scratch site folder in the temporary folder, laid out like a station's: the label faces
// and a tarnvik.conf, so every label is written there and nowhere in the user's folders.
// It becomes the working folder and is removed at exit (the benchmark library may end the
// program itself, on an unmatched filter).
inline void enter_scratch_site(const std::string& name) {
    namespace fs = std::filesystem;
    static fs::path folder;
    folder = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::atexit([] {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    });
    const fs::path faces = "/usr/share/fonts/truetype/liberation2";
    fs::copy_file(faces / "LiberationSans-Regular.ttf", folder / "arial.ttf");
    fs::copy_file(faces / "LiberationSans-Bold.ttf", folder / "arialbd.ttf");
    std::ofstream(folder / "tarnvik.conf") << "";
    fs::current_path(folder);
}
