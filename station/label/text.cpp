/*
 * Converts text between UTF-8 bytes and UTF-32 code points, and builds the label text helpers on
 * that conversion. Each helper decodes first, works on whole code points so no multi-byte
 * character is split, and encodes the result back. Upper-casing is handed to QString. Malformed
 * input does not throw: decode_utf8 turns each bad byte into U+FFFD, so a helper's output can hold
 * replacement characters where the input had broken bytes.
 */
#include "station/label/text.h"

#include <QChar>
#include <QString>

#include <string_view>

namespace tarnvik::label {

std::u32string decode_utf8(const std::string& text) {
    std::u32string out;
    // Each byte yields at most one code point, so the byte count is an upper bound on the output
    // length.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        int extra = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The whole sequence must fit inside the string; a lead byte too close to the end counts
        // as malformed.
        bool valid = i + static_cast<std::size_t>(extra) < size;
        for (int k = 1; valid && k <= extra; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                // Each continuation byte adds six bits: for C3 A9 the lead leaves 0x03, and (0x03
                // << 6) | 0x29 gives U+00E9.
                cp = (cp << 6) | (next & 0x3F);
            }
        }
        // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates; C0 80 decodes to 0,
        // below the minimum 0x80. Only the lead byte is consumed, so the following bytes are
        // examined again on their own, and C0 80 yields two U+FFFD.
        if (!valid || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

std::string encode_utf8(const std::u32string& text) {
    std::string out;
    // One byte per code point is the minimum; longer sequences grow the string as needed.
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool is_space(char32_t code_point) {
    // The ASCII separators that Unicode files under "Cc" still count as white space.
    if (code_point >= 0x1C && code_point <= 0x1F) {
        return true;
    }
    return QChar::isSpace(code_point);
}

std::string upper_case(const std::string& text) {
    return QString::fromStdU32String(decode_utf8(text)).toUpper().toStdString();
}

std::string first_characters(const std::string& text, std::size_t count) {
    std::u32string chars = decode_utf8(text);
    if (chars.size() > count) {
        // Truncation works on code points, so with count 2 the text "ÅÄÖ" becomes "ÅÄ", four
        // bytes.
        chars.resize(count);
    }
    return encode_utf8(chars);
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::u32string word;
    for (char32_t cp : decode_utf8(text)) {
        if (is_space(cp)) {
            if (!word.empty()) {
                words.push_back(encode_utf8(word));
                word.clear();
            }
        } else {
            word.push_back(cp);
        }
    }
    if (!word.empty()) {
        words.push_back(encode_utf8(word));
    }
    return words;
}

std::string safe_filename(const std::string& text) {
    constexpr std::u32string_view removed = U"\\/:*?\"<>|";
    std::u32string kept;
    for (char32_t cp : decode_utf8(text)) {
        if (removed.find(cp) == std::u32string_view::npos) {
            kept.push_back(cp);
        }
    }
    // Trimming runs after the removal, so " a/ " first loses the slash and then both spaces,
    // giving "a". Text made only of removed characters and spaces yields an empty string.
    std::size_t begin = 0;
    std::size_t end = kept.size();
    while (begin < end && is_space(kept[begin])) {
        ++begin;
    }
    while (end > begin && is_space(kept[end - 1])) {
        --end;
    }
    return encode_utf8(kept.substr(begin, end - begin));
}

}  // namespace tarnvik::label
