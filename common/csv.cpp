/*
 * Builds CSV text meant for spreadsheets. field escapes one cell, line joins cells with commas and
 * ends them with CR LF, and document puts the byte-order mark and the header line before the rows.
 */
#include "common/csv.h"

namespace tarnvik::csv {

namespace {

bool starts_formula(std::string_view cell) {
    if (cell.empty()) return false;
    switch (cell.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string field(std::string_view cell) {
    std::string text;
    text.reserve(cell.size() + 3);
    // The quote is added before the quoting check, so "=1,2" first becomes "'=1,2" and then, since
    // it holds a comma, is wrapped as "\"'=1,2\"".
    if (starts_formula(cell)) text += '\'';
    text += cell;
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string line(const std::vector<std::string>& cells) {
    // A line of one empty cell would read back as a line of no cells.
    if (cells.size() == 1 && cells.front().empty()) return "\"\"\r\n";
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) text += ',';
        text += field(cells[i]);
    }
    text += "\r\n";
    return text;
}

std::string document(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::string text(BYTE_ORDER_MARK);
    text += line(header);
    for (const auto& row : rows) text += line(row);
    return text;
}

}  // namespace tarnvik::csv
