#pragma once

#include <string>
#include <vector>

namespace tarnvik::test {

// A word as pdftotext -bbox reads it back: its text, where its baseline starts
// (points from the page's bottom-left corner) and its font size, worked out from
// Helvetica-Bold's ascent and descent.
struct PdfWord {
    std::string text;
    double x = 0;
    double baseline = 0;
    double size = 0;
};

struct PdfPage {
    double width = 0;
    double height = 0;
    std::vector<PdfWord> words;  // top to bottom, then left to right

    // The words whose baseline is at `baseline` (within half a point), left to right.
    std::vector<PdfWord> line_at(double baseline) const;
    // Those words' texts joined by single spaces.
    std::string text_at(double baseline) const;
    // Every baseline on the page, top to bottom.
    std::vector<double> baselines() const;
};

// Reads a PDF file back with pdftotext -bbox; throws when it cannot.
std::vector<PdfPage> read_pdf_words(const std::string& path);

std::string read_file_bytes(const std::string& path);

// Width of a text in Helvetica-Bold at `size` points (only the characters the tests print).
double helvetica_bold_width(const std::string& text, double size);

}  // namespace tarnvik::test
