/*
 * Reads a generated PDF back as positioned words by running pdftotext -bbox and parsing its output
 * line by line with regexes. Each word's size and baseline are worked out from its box and
 * Helvetica-Bold's ascent and descent, then rounded to a thousandth of a point. The words are then
 * sorted top to bottom and left to right, so PdfPage's queries can group them into lines by
 * baseline within half a point. helvetica_bold_width supplies the advance widths the tests use to
 * check spacing.
 */
#include "tests/report/pdf_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace tarnvik::test {

namespace {

// Helvetica-Bold's ascent and descent as poppler places a word's box.
constexpr double ASCENT = 0.718;
// A word's box is ASCENT + DESCENT = 0.925 of its font size high.
constexpr double DESCENT = 0.207;

// "&amp;" is replaced last, so "&amp;lt;" ends as "&lt;" and is not decoded twice. Each search
// resumes just past the one-character replacement.
std::string decode_entities(std::string text) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), plain);
    }
    return text;
}

// Wraps the path in single quotes for the shell. An embedded quote becomes '\'', which closes the
// quoting, adds an escaped quote and reopens it.
std::string quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::vector<PdfWord> PdfPage::line_at(double baseline) const {
    std::vector<PdfWord> line;
    for (const auto& word : words)
        if (std::abs(word.baseline - baseline) < 0.5) line.push_back(word);
    std::sort(line.begin(), line.end(), [](const PdfWord& a, const PdfWord& b) { return a.x < b.x; });
    return line;
}

std::string PdfPage::text_at(double baseline) const {
    std::string text;
    for (const auto& word : line_at(baseline)) text += (text.empty() ? "" : " ") + word.text;
    return text;
}

// Only the last baseline found is compared against, so this relies on words already being sorted
// top to bottom.
std::vector<double> PdfPage::baselines() const {
    std::vector<double> found;
    for (const auto& word : words)
        if (found.empty() || std::abs(found.back() - word.baseline) >= 0.5) found.push_back(word.baseline);
    return found;
}

std::vector<PdfPage> read_pdf_words(const std::string& path) {
    // Standard error is merged into the output so the exception below can carry pdftotext's
    // message.
    const std::string command = "pdftotext -bbox " + quoted(path) + " - 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run pdftotext");
    std::string xhtml;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) xhtml.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("pdftotext failed: " + xhtml);

    static const std::regex page_pattern(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
    static const std::regex word_pattern(
        R"re(<word xMin="([0-9.-]+)" yMin="([0-9.-]+)" xMax="([0-9.-]+)" yMax="([0-9.-]+)">([^<]*)</word>)re");
    std::vector<PdfPage> pages;
    std::istringstream lines(xhtml);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, match, page_pattern)) {
            // Word lines seen before any page line are skipped, since there is no page to hold
            // them.
            pages.push_back({std::stod(match[1]), std::stod(match[2]), {}});
        } else if (std::regex_search(line, match, word_pattern) && !pages.empty()) {
            const double top = std::stod(match[2]);
            const double bottom = std::stod(match[4]);
            // For example, a 14 point word has a box 14 × 0.925 = 12.95 points high.
            const double size = (bottom - top) / (ASCENT + DESCENT);
            // Rounded to a thousandth of a point, so exact points compare equal.
            const auto round = [](double value) { return std::round(value * 1000) / 1000; };
            // pdftotext measures y downward from the top, so height − bottom is the box bottom's
            // height above the page bottom. Adding the descent, 2.898 points at 14 points, lifts
            // it to the baseline.
            pages.back().words.push_back({decode_entities(match[5]), round(std::stod(match[1])),
                                          round(pages.back().height - bottom + DESCENT * size), round(size)});
        }
    }
    for (auto& page : pages)
        std::stable_sort(page.words.begin(), page.words.end(), [](const PdfWord& a, const PdfWord& b) {
            if (std::abs(a.baseline - b.baseline) >= 0.5) return a.baseline > b.baseline;
            return a.x < b.x;
        });
    return pages;
}

std::string read_file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// at() throws std::out_of_range for any character not listed here.
double helvetica_bold_width(const std::string& text, double size) {
    // Advance widths from the font's standard metrics, in thousandths of the size.
    static const std::map<char, int> widths = {
        {' ', 278}, {',', 278}, {'.', 278}, {'-', 333}, {'0', 556}, {'1', 556}, {'2', 556}, {'3', 556},
        {'4', 556}, {'5', 556}, {'6', 556}, {'7', 556}, {'8', 556}, {'9', 556}, {'B', 722}, {'_', 556}};
    double total = 0;
    for (char c : text) total += widths.at(c);
    // For example, "1  " at 14 points is (556 + 278 + 278) × 14 / 1000 = 15.568.
    return total * size / 1000;
}

}  // namespace tarnvik::test
