#pragma once

#include <string>
#include <string_view>

namespace tarnvik {

// What a barcode scanner typed before its Enter, read as a box or a pallet. The scanner is a
// keyboard: what it types is outside input, so anything that is not one of the forms below
// reads as nothing, and the caller names the code as it was scanned.
enum class ScanKind {
    Nothing,
    BoxSerial,  // a box label's GS1 Digital Link address: its GTIN and serial
    BoxToken,   // a box label's /request/<token> address, or a typed token
    Pallet,     // a pallet's SSCC
};

struct ScanCode {
    ScanKind kind = ScanKind::Nothing;
    std::string gtin14;  // BoxSerial
    std::string serial;  // BoxSerial: AI (21)
    std::string batch;   // BoxSerial: AI (10), empty when the address has none
    std::string token;   // BoxToken
    std::string sscc;    // Pallet: 18 digits, check digit checked
    bool operator==(const ScanCode&) const = default;
};

// Reads, after trimming blanks and line ends:
//  - a box: <http(s) origin and any path>/01/<gtin>[/10/<batch>]/21/<serial>[?...], the
//    values percent-encoded; <origin and any path>/request/<token>; or a token typed as the
//    station makes them, a UUID (8-4-4-4-12 hexadecimal digits, read in lower case);
//  - a pallet: 00 and the 18 digits of its SSCC as a GS1-128 scan types them, with or
//    without the symbology identifier ]C1; the bare 18 digits; or <origin>/00/<sscc>.
// An address may carry the QR symbology identifier ]Q1 in front.
ScanCode read_scan_code(std::string_view typed);

}  // namespace tarnvik
