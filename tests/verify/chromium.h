#pragma once

// Headless Chromium for the page tests and the page screenshots: no sandbox, no
// network beyond the address given, a throwaway profile per run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarnvik::test {

inline bool chromium_installed() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

// Runs Chromium with `arguments` on `address`; returns what it writes to standard output.
inline std::string run_chromium(const std::string& arguments, const std::string& address) {
    namespace fs = std::filesystem;
    std::string profile = (fs::temp_directory_path() / "tarnvik-chromium-XXXXXX").string();
    if (!::mkdtemp(profile.data())) throw std::runtime_error("cannot make a browser profile folder");
    const std::string command =
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars "
        "--disable-background-networking --disable-component-update --disable-sync --no-proxy-server "
        "--user-data-dir='" + profile + "' " + arguments + " '" + address + "' 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t read;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
        ::pclose(pipe);
    }
    std::error_code ignored;
    fs::remove_all(profile, ignored);
    return output;
}

// The page as Chromium holds it once loaded and its scripts (if any could run) have run.
inline std::string dom_after_load(const std::string& address) { return run_chromium("--dump-dom", address); }

// A screenshot of the viewport, `width` × `height` CSS pixels, into `png`.
inline bool screenshot(const std::string& address, int width, int height, const std::string& png) {
    std::error_code ignored;
    std::filesystem::remove(png, ignored);
    run_chromium("--window-size=" + std::to_string(width) + "," + std::to_string(height) + " --screenshot='" + png + "'",
                 address);
    return std::filesystem::exists(png);
}

}  // namespace tarnvik::test
