/*
 * Converts between UTF-8 bytes and code points. decode_one checks one sequence at an offset and
 * gives its length, or 0 if it is invalid. decode_utf8 and is_valid_utf8 walk the text with it:
 * the first puts in a replacement for each bad byte, the second stops at the first one.
 * encode_utf8 writes one to four bytes, chosen by range.
 */
#include "common/utf8.h"

namespace tarnvik {

namespace {

// The code point of the sequence at `at` and its length; length 0 when the bytes
// there are no valid sequence.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};

Decoded decode_one(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // ASCII. Leads 0x80 to 0xC1 (continuation bytes and overlong two-byte starts) and leads above
    // 0xF4 fall to the final else.
    if (lead < 0x80) return {lead, 1};
    std::size_t length;
    char32_t code_point;
    // The first continuation byte's range rules out overlong forms, surrogates
    // and code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F;
        // 0xE0 must be followed by 0xA0 or above, ruling out overlong three-byte forms; 0xED stops
        // at 0x9F, ruling out U+D800 to U+DFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07;
        // 0xF0 from 0x90 rules out overlong four-byte forms; 0xF4 up to 0x8F stops at U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    // A sequence cut off by the end of the text is invalid, and decode_utf8 then turns each of its
    // bytes into a replacement.
    if (at + length > text.size()) return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {};
        // Six bits per continuation byte: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return {code_point, length};
}

}  // namespace

std::u32string decode_utf8(std::string_view text, char32_t replacement) {
    std::u32string out;
    // There are never more code points than bytes, so this is the most the output needs.
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const Decoded decoded = decode_one(text, at);
        if (decoded.length == 0) {
            out.push_back(replacement);
            ++at;
        } else {
            out.push_back(decoded.code_point);
            at += decoded.length;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = decode_one(text, at).length;
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // For U+00E9: 0xC0 | 0x3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace tarnvik
