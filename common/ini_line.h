#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik {

// One line of an INI text as both settings files read it: tarnvik.conf and database.conf.
// A "#" or ";" at the start of the line or after a blank starts a comment, also after a
// value; one inside a value stays. Keys and values are trimmed. Quotes are text here, as
// tarnvik.conf's values (a watermark) have always kept them; database.conf reads them
// with read_quotable_ini_value.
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

// An entry's value that may be quoted as in MySQL's option files: "..." or '...' keeps
// "#", ";" and blanks, and a comment may follow the closing quote after a blank. Inside
// the quotes a backslash escapes the quote, the other quote and itself (\" \' \\), and
// stands for a character as those files have it: \s space, \t tab, \n line feed, \r
// carriage return, \b backspace; before anything else it stays as written. A value that
// does not start with a quote is the one read_ini_line found: backslashes and quotes in
// it are text.
struct IniValue {
    std::string text;
    // An unquoted value left empty by a comment right after the "=" ("key = #x"): the
    // comment's character, else 0.
    char emptied_by_comment = 0;
    std::string problem;  // not empty: the value cannot be read, and why
};

// `line` is what read_ini_line gave for `content`: an Entry.
IniValue read_quotable_ini_value(std::string_view content, const IniLine& line);

}  // namespace tarnvik
