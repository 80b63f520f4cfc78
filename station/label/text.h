#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnvik::label {

// Decodes UTF-8; a malformed byte stands for itself as U+FFFD, so nothing ever stops a label.
std::u32string decode_utf8(const std::string& text);
std::string encode_utf8(const std::u32string& text);

bool is_space(char32_t code_point);

// Full Unicode upper-casing ("straße" becomes "STRASSE").
std::string upper_case(const std::string& text);

// The first `count` characters (code points), or the whole text when it is shorter.
std::string first_characters(const std::string& text, std::size_t count);

// Words separated by runs of white space; white space at either end yields no word.
std::vector<std::string> split_words(const std::string& text);

// The text without \ / : * ? " < > |, then trimmed of white space at both ends.
std::string safe_filename(const std::string& text);

}  // namespace tarnvik::label
