#pragma once

#include <filesystem>
#include <string>

namespace tarnvik::printing::testing {

inline const std::string kAddressPrefix = "http://127.0.0.1:5000/request/";

// A folder of label files made by the station's renderer, removed with the object.
class LabelFiles {
public:
    LabelFiles();
    ~LabelFiles();
    LabelFiles(const LabelFiles&) = delete;
    LabelFiles& operator=(const LabelFiles&) = delete;

    // The label of `token` at `dpi`, its QR code holding kAddressPrefix + token.
    std::filesystem::path make(const std::string& token, int dpi);
    // The retail label of a batch with a GTIN at `dpi`, with its GS1-128 barcode or without.
    std::filesystem::path make_gs1(int dpi, bool barcode);
    // An A6 pallet label at `dpi` with every content barcode.
    std::filesystem::path make_pallet(int dpi);
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// The text zbarimg reads from an image file, without the line end; empty when none.
std::string scanned_text(const std::filesystem::path& image);

}  // namespace tarnvik::printing::testing
