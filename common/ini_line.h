#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik {

// One line of an INI text as both settings files read it: tarnvik.conf and database.conf.
// A "#" or ";" at the start of the line or after a blank starts a comment, also after a
// value; one inside a value stays. Keys and values are trimmed.
struct IniLine {
    enum class Kind { Blank, Comment, Section, Entry, Malformed };
    Kind kind = Kind::Blank;
    std::string section;  // a [section] line: its name
    std::string key;      // an entry
    std::size_t value_begin = 0, value_end = 0;  // an entry: the value's span in the line
};

// `content` is one line without its line ending.
IniLine read_ini_line(std::string_view content);

// Where a comment starts in `text`, or npos.
std::size_t ini_comment_start(std::string_view text);

}  // namespace tarnvik
