#pragma once

#include "common/utf8.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarnvik::label {

// A malformed byte of a label text stands for itself as U+FFFD, so nothing ever stops a label.
using tarnvik::decode_utf8;
using tarnvik::encode_utf8;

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
