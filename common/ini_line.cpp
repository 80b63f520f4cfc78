/*
 * Reads one INI line as a section header, a key with the offsets of its value, a comment or a
 * malformed line. It can also read the value again, taking quotes and backslash escapes into
 * account. ini_comment_start decides where a comment begins for both readers.
 * read_quotable_ini_value expects the IniLine that read_ini_line made from the same content.
 */
#include "common/ini_line.h"

namespace tarnvik {

namespace {

// Blanks that trimming removes; ini_comment_start accepts only a space or tab before a comment
// sign.
constexpr std::string_view SPACE = " \t\r\f\v";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

}  // namespace

// A value may hold "#" itself, as an address's fragment or a password does, and still be
// followed by a comment ("print = yes   # or no").
std::size_t ini_comment_start(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] == '#' || text[i] == ';') && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) return i;
    return std::string_view::npos;
}

IniLine read_ini_line(std::string_view content) {
    IniLine line;
    const std::string_view uncommented = content.substr(0, ini_comment_start(content));
    const std::string_view text = trimmed(uncommented);
    if (text.empty()) {
        // A blank line keeps IniLine's initial kind; it becomes Comment only when a comment was
        // cut off.
        if (uncommented.size() < content.size()) line.kind = IniLine::Kind::Comment;
        return line;
    }
    if (text.front() == '[') {
        // The closing bracket must end the text: "[x" is Malformed and "[]" names an empty
        // section.
        line.kind = text.back() == ']' ? IniLine::Kind::Section : IniLine::Kind::Malformed;
        if (line.kind == IniLine::Kind::Section) line.section = std::string(trimmed(text.substr(1, text.size() - 2)));
    } else if (const auto equals = uncommented.find('='); equals != std::string_view::npos) {
        line.key = std::string(trimmed(uncommented.substr(0, equals)));
        // An empty key makes the line Malformed, but the value range is still set.
        line.kind = line.key.empty() ? IniLine::Kind::Malformed : IniLine::Kind::Entry;
        const std::string_view value = trimmed(uncommented.substr(equals + 1));
        // Offsets point into content, not into the trimmed view. In "print = yes   # or no" the
        // value runs from 8 to 11, and an empty value gets an empty range just after the "=".
        line.value_begin = value.empty() ? equals + 1 : static_cast<std::size_t>(value.data() - content.data());
        line.value_end = line.value_begin + value.size();
    } else {
        line.kind = IniLine::Kind::Malformed;
    }
    return line;
}

IniValue read_quotable_ini_value(std::string_view content, const IniLine& line) {
    IniValue value;
    // This reads the raw content rather than the value range, so a '#' or ';' inside quotes stays
    // in the value, although read_ini_line would have taken it for a comment.
    const std::size_t start = content.find_first_not_of(SPACE, content.find('=') + 1);
    if (start == std::string_view::npos || (content[start] != '"' && content[start] != '\'')) {
        value.text = std::string(content.substr(line.value_begin, line.value_end - line.value_begin));
        // An empty value with something after the blanks means a comment followed the "=", so "key
        // = # note" records '#'.
        if (value.text.empty() && start != std::string_view::npos) value.emptied_by_comment = content[start];
        return value;
    }
    const char quote = content[start];
    std::size_t i = start + 1;
    for (; i < content.size() && content[i] != quote; ++i) {
        // A backslash as the last character is kept as it is.
        if (content[i] != '\\' || i + 1 == content.size()) {
            value.text += content[i];
            continue;
        }
        switch (const char next = content[++i]) {
        case '"': case '\'': case '\\': value.text += next; break;
        case 's': value.text += ' '; break;
        case 't': value.text += '\t'; break;
        case 'n': value.text += '\n'; break;
        case 'r': value.text += '\r'; break;
        case 'b': value.text += '\b'; break;
        // An unknown escape keeps its backslash, so "\x" stays two characters. Only the opening
        // kind of quote closes the value; the other kind is an ordinary character.
        default: value.text += {'\\', next};
        }
    }
    const std::string q(1, quote);
    if (i == content.size()) {
        value.problem = "the value opens a " + q + " that the line does not close (a " + q +
                        " inside the value is written \\" + q + ")";
        return value;
    }
    const std::string_view rest = content.substr(i + 1);
    const std::size_t after = rest.find_first_not_of(SPACE);
    // Only blanks and a comment that ini_comment_start recognises may follow the closing quote.
    // '"a" # c' passes, while '"a"#c' and '"a"x' get a problem.
    if (after != std::string_view::npos && (after == 0 || ini_comment_start(rest) != after))
        value.problem = "only a comment may follow the closing " + q + ", after a blank";
    return value;
}

}  // namespace tarnvik
