#pragma once

#include "common/clock.h"
#include "common/desktop.h"
#include "common/label/label.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarnvik::label::testing {

inline constexpr const char* kToken = "3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348";
inline constexpr const char* kAddress = "http://127.0.0.1:5000/request/3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348";
inline const LocalDateTime kNow{2026, 3, 5, 14, 30, 7};

struct Pixel {
    int r = 0, g = 0, b = 0;
    bool operator==(const Pixel&) const = default;
};
void PrintTo(const Pixel& pixel, std::ostream* out);

inline constexpr Pixel kWhite{255, 255, 255};
inline constexpr Pixel kWatermarkSolid{242, 242, 242};

// A PNG file as libpng reads it back.
struct PngFile {
    int width = 0;
    int height = 0;
    int bit_depth = 0;
    int colour_type = -1;
    bool has_phys = false;
    unsigned ppm_x = 0, ppm_y = 0;
    int phys_unit = -1;
    RgbImage image;  // filled when the file is 8-bit RGB
};
PngFile read_png(const std::filesystem::path& path);

Pixel pixel_at(const RgbImage& image, int x, int y);
RgbImage solid_image(int width, int height, Pixel colour);
// Cells of `cell` pixels alternating black and white, starting black at the top left.
RgbImage checkerboard(int side, int cell);
std::vector<std::string> png_files_in_working_directory();

class RecordingDesktop final : public Desktop {
public:
    void open_url(const std::string& address) override { urls.push_back(address); }
    void open_file(const std::string& path) override { files.push_back(path); }
    bool is_windows() const override { return false; }
    std::vector<std::string> urls;
    std::vector<std::string> files;
};

class FixedClock final : public Clock {
public:
    explicit FixedClock(LocalDateTime when) : when_(when) {}
    LocalDateTime now() const override { return when_; }

private:
    LocalDateTime when_;
};

// Each test runs in a fresh working directory holding the two faces as the runtime folder has
// them, with no other font folder searched.
class LabelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void remove_face(const char* name);
    std::string generate(const std::string& product = "AÇÚCAR MASCAVO", const std::string& producer = "Kestrovan",
                         LabelSize size = {}, int dpi = 300, const std::string& token = kToken);
    RenderedLabel render(const std::string& product = "AÇÚCAR MASCAVO", const std::string& producer = "Kestrovan",
                         LabelSize size = {}, int dpi = 300, const RgbImage* qr = nullptr);
    const RgbImage& address_qr();

    std::filesystem::path directory_;
    std::shared_ptr<RecordingDesktop> desktop_;

private:
    std::filesystem::path previous_directory_;
    std::vector<std::filesystem::path> previous_folders_;
    std::shared_ptr<Desktop> previous_desktop_;
    std::shared_ptr<const Clock> previous_clock_;
    RgbImage qr_;
};

}  // namespace tarnvik::label::testing
