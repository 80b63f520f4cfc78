/*
 * Label text helpers that work on code points. Each one decodes UTF-8 into a u32string, works
 * there and encodes back, so multi-byte characters are never split. is_space is shared by
 * split_words and safe_filename, and it adds U+001C–U+001F to Qt's test for white space.
 */
#include "common/label/text.h"

#include <QChar>
#include <QString>

#include <string_view>

namespace tarnvik::label {

bool is_space(char32_t code_point) {
    // The ASCII separators that Unicode files under "Cc" still count as white space.
    if (code_point >= 0x1C && code_point <= 0x1F) {
        return true;
    }
    return QChar::isSpace(code_point);
}

std::string upper_case(const std::string& text) {
    // Qt's toUpper may change the number of characters, and toStdString yields UTF-8.
    return QString::fromStdU32String(decode_utf8(text)).toUpper().toStdString();
}

std::string first_characters(const std::string& text, std::size_t count) {
    std::u32string chars = decode_utf8(text);
    // count is in code points, so "åäö" with a count of 2 keeps "åä", which is 4 bytes.
    if (chars.size() > count) {
        chars.resize(count);
    }
    return encode_utf8(chars);
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::u32string word;
    for (char32_t cp : decode_utf8(text)) {
        if (is_space(cp)) {
            // Empty words are never pushed, so a run of spaces closes at most one word.
            if (!word.empty()) {
                words.push_back(encode_utf8(word));
                word.clear();
            }
        } else {
            word.push_back(cp);
        }
    }
    // The last word has no trailing space to close it.
    if (!word.empty()) {
        words.push_back(encode_utf8(word));
    }
    return words;
}

std::string safe_filename(const std::string& text) {
    // Each of these nine characters is dropped wherever it stands, not replaced.
    constexpr std::u32string_view removed = U"\\/:*?\"<>|";
    std::u32string kept;
    for (char32_t cp : decode_utf8(text)) {
        if (removed.find(cp) == std::u32string_view::npos) {
            kept.push_back(cp);
        }
    }
    std::size_t begin = 0;
    std::size_t end = kept.size();
    // Trimming comes after removal, so "  a/ " becomes "a". A text made only of removed characters
    // and spaces gives "".
    while (begin < end && is_space(kept[begin])) {
        ++begin;
    }
    while (end > begin && is_space(kept[end - 1])) {
        --end;
    }
    return encode_utf8(kept.substr(begin, end - begin));
}

}  // namespace tarnvik::label
