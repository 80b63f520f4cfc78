#pragma once

#include <string>
#include <string_view>

namespace tarnvik {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Each byte
// that starts no valid sequence becomes `replacement`, and decoding goes on at the
// next byte.
std::u32string decode_utf8(std::string_view text, char32_t replacement = REPLACEMENT_CHARACTER);
std::string encode_utf8(std::u32string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace tarnvik
