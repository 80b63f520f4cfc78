#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::csv {

// Spreadsheet programs take a UTF-8 file without it for their local code page.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// One cell as it is written. A cell that a spreadsheet would run as a formula (it
// begins with =, +, -, @, a tab or a carriage return) gets a single quote before
// it; a cell holding a comma, a double quote or a line break is put in double
// quotes, with its own double quotes doubled.
std::string field(std::string_view cell);

// The cells of one line joined by commas, ended by CR LF.
std::string line(const std::vector<std::string>& cells);

// A whole file: the byte-order mark, the header line, then one line per row.
std::string document(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

}  // namespace tarnvik::csv
