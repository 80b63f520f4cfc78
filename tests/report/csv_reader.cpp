/*
 * Reads a CSV file with Python's csv module in a python3 subprocess and returns the rows as JSON,
 * an independent reader to check the writer against.
 */
#include "tests/report/csv_reader.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

namespace tarnvik::test {

std::vector<std::vector<std::string>> read_csv_with_python(const std::string& path) {
    // The path goes between single quotes in the shell command, so a path holding one is refused.
    if (path.find('\'') != std::string::npos) throw std::invalid_argument("a path with a quote: " + path);
    const std::string command =
        "python3 -c 'import csv, json, sys\n"
        "with open(sys.argv[1], newline=\"\", encoding=\"utf-8-sig\") as f:\n"
        "    json.dump(list(csv.reader(f, strict=True)), sys.stdout)' '" +
        path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start python3");
    std::string output;
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, read);
    // A non-zero exit, as when strict parsing fails, becomes an exception.
    if (::pclose(pipe) != 0) throw std::runtime_error("python3 could not read " + path);
    return nlohmann::json::parse(output).get<std::vector<std::vector<std::string>>>();
}

}  // namespace tarnvik::test
