#pragma once

#include "common/clock.h"
#include "common/db/connection.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

class QWidget;

namespace tarnvik::admin {

// What the administrator typed for one packing list, as typed.
struct PackingListFields {
    std::string batch;
    std::string recipient;
    std::string street;
    std::string city;
    std::string total;
};

// --- file name -------------------------------------------------------------

// The batch as it appears in the file name: "batch" for an empty entry, trimmed,
// and every run of characters other than ASCII letters, digits, "_", "." and "-"
// replaced by one "_".
std::string packing_list_batch_part(const std::string& batch);
// "packing_list_<batch part>_<YYYY-MM-DD_HH-MM-SS>.pdf"; copy n > 0 puts "(n)" before ".pdf".
std::string packing_list_file_name(const std::string& batch, const LocalDateTime& moment, int copy = 0);
// <documents>/Tarnvik/packing_list (common/paths.h)
std::filesystem::path default_packing_list_folder();

// --- records ---------------------------------------------------------------

// One record's line: id, batch, weight, amount and date joined by a comma and 23 spaces.
std::string packing_list_record_line(const db::Row& record);
// The lines of every record of the batch, whatever its date, in the database's order.
std::vector<std::string> packing_list_record_lines(db::Connection& connection, const std::string& batch);

// What the packing list says of the product behind the batch; empty texts when the
// batch has none.
struct PackingListProduct {
    std::string gtin;         // the batch's, 14 digits
    std::string best_before;  // "YYYY-MM-DD", or "YYYY-MM-DD to YYYY-MM-DD" over the records
    bool operator==(const PackingListProduct&) const = default;
};
// The GTIN of the batch register's row with that number (the first registered, when
// several share it), and the range of the best-before dates its records carry.
PackingListProduct packing_list_product(db::Connection& connection, const std::string& batch);
// "GTIN: <gtin>    Best before: <dates>", each part only when known; empty when neither is.
std::string packing_list_product_line(const PackingListProduct& product);

// --- page ------------------------------------------------------------------

// One string placed on a page: Helvetica-Bold of `size` points, baseline starting
// at (x, y) in points from the page's bottom-left corner. Text is UTF-8.
struct PlacedText {
    double size;
    double x;
    double y;
    std::string text;
    bool operator==(const PlacedText&) const = default;
};
using PageContent = std::vector<PlacedText>;

// The pages of a packing list. Record lines that would come down to the total's
// line go on to a further page under the same column captions; the total is
// printed once, on the last page.
// The product's line goes between the address and the rule over the records.
std::vector<PageContent> packing_list_pages(const PackingListFields& fields,
                                            const std::vector<std::string>& record_lines,
                                            const PackingListProduct& product = {});

// A failure of the PDF writer, with its error and detail codes.
class PdfWriterError : public std::runtime_error {
public:
    PdfWriterError(const std::string& what, unsigned long error, unsigned long detail);
    unsigned long error() const { return error_; }
    unsigned long detail() const { return detail_; }

private:
    unsigned long error_;
    unsigned long detail_;
};

// The PDF file's bytes: US Letter pages, the standard (not embedded) Helvetica-Bold
// in the WinAnsi encoding; characters it cannot show print as "?".
std::string render_packing_list(const std::vector<PageContent>& pages);

// --- the whole operation -----------------------------------------------------

// Reads the batch's records on mysqlcon, lets the administrator pick the folder
// (cancel means the default folder) and writes a new packing list there. The
// outcome is reported in a "Saved" or a "PDF error" box.
void make_pdf(QWidget* parent, const PackingListFields& fields);

}  // namespace tarnvik::admin
