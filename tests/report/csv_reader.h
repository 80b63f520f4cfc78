#pragma once

#include <string>
#include <vector>

namespace tarnvik::test {

// The rows of a CSV file as Python's csv module reads them (strict, the file
// opened as UTF-8 with its byte-order mark taken off); throws when it cannot.
std::vector<std::vector<std::string>> read_csv_with_python(const std::string& path);

}  // namespace tarnvik::test
