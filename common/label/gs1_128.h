#pragma once

#include <string>
#include <vector>

namespace tarnvik::label {

// The modules of a GS1-128 symbol, left to right, without its quiet zones: true for a bar.
struct Gs1_128 {
    std::vector<bool> modules;
};

// Encodes a bracketed element string such as "(01)09501101530003(3103)001030(10)L1"; only
// the last element may have a variable length, so brackets inside its value stay data.
// The barcode library checks the GS1 data (check digit, dates, character set); its complaint
// comes back as a LabelError.
Gs1_128 encode_gs1_128(const std::string& element_string);

// One application identifier and its value, e.g. {"37", "48"}.
struct Gs1Element {
    std::string ai;
    std::string value;
};

// Encodes the elements in their order, however many have a variable length: the library puts
// the FNC1 separator after each such element that is not last.
Gs1_128 encode_gs1_128(const std::vector<Gs1Element>& elements);

}  // namespace tarnvik::label
