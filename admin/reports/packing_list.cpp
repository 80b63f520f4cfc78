/*
 * Produces packing-list PDFs for a batch. make_pdf first reads the batch's record lines and
 * product details (GTIN, best-before range) from the database and reports a read failure in an
 * error box. Then it hands save_document a file-name callback and a drawing callback. The drawing
 * callback lays the text out with packing_list_pages at fixed positions, adding pages when the
 * records run down to the total, and render_packing_list turns the pages into PDF bytes with
 * libharu. Writer owns the libharu document and turns both returned statuses and errors reported
 * through its error callback into PdfWriterError. diagnostic adds a per-kind detail text to any
 * failure.
 */
#include "admin/reports/packing_list.h"

#include "admin/reports/saved_file.h"
#include "common/db/schema.h"
#include "common/paths.h"
#include "common/ui/dialogs.h"
#include "common/utf8.h"

#include <QString>

#include <hpdf.h>

#include <cstring>
#include <memory>
#include <system_error>

namespace tarnvik::admin {

namespace {

namespace fs = std::filesystem;

// Page geometry in points, origin at the bottom-left corner.
constexpr double HEADING_SIZE = 24;
constexpr double BODY_SIZE = 14;
constexpr double LEFT = 30;
constexpr double TITLE_Y = 765;
constexpr double TITLE_RULE_Y = 755;
constexpr double CAPTIONS_Y = 620;
// Between the address line's descenders (y = 667) and the rule (y = 649): a line of
// capitals and digits without descenders.
constexpr double PRODUCT_SIZE = 12;
constexpr double PRODUCT_Y = 654;
// The first record line's baseline, 210 points below the top of the 792-point-high Letter page: y
// = 582.
constexpr double FIRST_LINE_Y = 792 - 210;
constexpr double LINE_STEP = 20;
constexpr double TOTAL_X = 325;
constexpr double TOTAL_Y = 50;
// 26 lines fit above the total (the 26th at y = 82); the 27th, at y = 62, would overprint it.
constexpr double LOWEST_LINE_Y = TOTAL_Y + LINE_STEP + 1;

// A comma and 23 spaces spread the five record fields across the page into the columns under the
// captions.
const std::string RECORD_SEPARATOR = "," + std::string(23, ' ');

// Going through UTF-16 keeps non-ASCII characters of the path in the QString.
QString path_text(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

// Only ASCII letters, digits, "_", "." and "-" are allowed. Path separators, spaces and every byte
// of a non-ASCII character fall outside the set.
bool allowed_in_name(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// Declared here so that packing_list_product, defined outside this namespace, can call it before
// its definition further down.
void read_product(db::Connection& connection, const std::string& batch, PackingListProduct& product);

// The x positions match where RECORD_SEPARATOR puts each field of a record line.
void add_captions(PageContent& page) {
    page.push_back({BODY_SIZE, 30, CAPTIONS_Y, "Cod:"});
    page.push_back({BODY_SIZE, 125, CAPTIONS_Y, "Batch:"});
    page.push_back({BODY_SIZE, 235, CAPTIONS_Y, "Weight:"});
    page.push_back({BODY_SIZE, 325, CAPTIONS_Y, "Amount:"});
    page.push_back({BODY_SIZE, 480, CAPTIONS_Y, "Date:"});
}

// Code points of the WinAnsi (code page 1252) bytes 0x80-0x9F; 0 where the byte is unused.
constexpr char32_t WIN_ANSI_HIGH[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char win_ansi_byte(char32_t code_point) {
    // Zero marks an unused slot in WIN_ANSI_HIGH, so it must never match. A zero byte would also
    // end the C string given to HPDF_Page_TextOut.
    if (code_point == 0) return '?';
    // ASCII and 0xA0-0xFF keep their values in code page 1252. The code points 0x80-0x9F are not
    // in the table, so they fall through to "?".
    if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) return static_cast<char>(code_point);
    // A code point found at index i becomes the byte 0x80 + i; anything else prints as "?".
    for (int i = 0; i < 32; ++i)
        if (WIN_ANSI_HIGH[i] == code_point) return static_cast<char>(0x80 + i);
    return '?';
}

// UTF-8 → WinAnsi bytes; a malformed byte prints as "?" like a character the font lacks.
std::string to_win_ansi(const std::string& utf8) {
    std::string out;
    // Each UTF-8 character takes at least one byte and yields exactly one WinAnsi byte, so the
    // output is never longer than the input.
    out.reserve(utf8.size());
    for (char32_t code_point : decode_utf8(utf8)) out += win_ansi_byte(code_point);
    return out;
}

struct WriterState {
    HPDF_STATUS error = HPDF_OK;
    HPDF_STATUS detail = 0;
};

// Only the first error is kept; later callbacks, often follow-on failures, do not overwrite it.
void record_writer_error(HPDF_STATUS error, HPDF_STATUS detail, void* user_data) {
    auto* state = static_cast<WriterState*>(user_data);
    if (state->error == HPDF_OK) {
        state->error = error;
        state->detail = detail;
    }
}

// Only the low four bits are used, so callers can pass shifted values without masking them.
char hex_digit(unsigned long value) { return "0123456789ABCDEF"[value & 0xF]; }

// Always four hex digits of the low 16 bits: 4133 gives "0x1025", and higher bits are dropped.
std::string hex_code(unsigned long code) {
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += hex_digit(code >> shift);
    return text;
}

class Writer {
public:
    // state_ is declared before document_, so it already exists when its address is given to
    // HPDF_New as the callback's user data.
    Writer() : document_(HPDF_New(record_writer_error, &state_)) {
        if (!document_) throw PdfWriterError("The PDF writer could not start (out of memory)", 0, 0);
    }
    ~Writer() { HPDF_Free(document_); }
    // Copying would free the same document twice, so copying is not allowed.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    HPDF_Doc document() const { return document_; }

    // Throws when the call returned an error or when the error callback has recorded one at any
    // earlier point. The recorded error code is preferred over the returned status.
    void check(HPDF_STATUS status, const char* call) {
        if (status == HPDF_OK && state_.error == HPDF_OK) return;
        const unsigned long error = state_.error != HPDF_OK ? state_.error : status;
        throw PdfWriterError(std::string("The PDF writer failed in ") + call + " with error " +
                                 hex_code(error) + " (detail " + std::to_string(state_.detail) + ")",
                             error, state_.detail);
    }
    template <typename Handle>
    Handle check_handle(Handle handle, const char* call) {
        // A null handle without a recorded error is reported as an allocation failure.
        check(handle ? HPDF_OK : HPDF_FAILD_TO_ALLOC_MEM, call);
        return handle;
    }

private:
    WriterState state_;
    HPDF_Doc document_;
};

std::string diagnostic(const std::exception& error, const char* step) {
    std::string text = "In make_pdf, while " + std::string(step) + ":\n";
    // The dynamic_cast chain picks the first matching failure kind; any other exception falls back
    // to its what() text.
    if (const auto* database = dynamic_cast<const db::DbError*>(&error)) {
        text += "database error " + std::to_string(database->code()) + ", SQLSTATE " + database->sqlstate();
    } else if (const auto* file = dynamic_cast<const fs::filesystem_error*>(&error)) {
        text +=
            "file system error " + std::to_string(file->code().value()) + " (" + file->code().message() + ")";
        if (!file->path1().empty()) text += "\npath: " + path_text(file->path1()).toStdString();
        if (!file->path2().empty()) text += "\nsecond path: " + path_text(file->path2()).toStdString();
    } else if (const auto* writer = dynamic_cast<const PdfWriterError*>(&error)) {
        text +=
            "PDF writer error " + hex_code(writer->error()) + ", detail " + std::to_string(writer->detail());
    } else {
        text += std::string("unexpected failure: ") + error.what();
    }
    return text;
}

}  // namespace

PdfWriterError::PdfWriterError(const std::string& what, unsigned long error, unsigned long detail)
    : std::runtime_error(what), error_(error), detail_(detail) {}

std::string packing_list_batch_part(const std::string& batch) {
    // The check for an empty batch comes before trimming, so only a truly empty entry becomes
    // "batch".
    const std::string trimmed =
        batch.empty() ? std::string("batch") : QString::fromStdString(batch).trimmed().toStdString();
    // Bytewise over UTF-8: every byte of a non-ASCII character falls outside the
    // allowed set, so each run of them collapses just as the characters would.
    std::string part;
    bool in_run = false;
    for (const char c : trimmed) {
        if (allowed_in_name(static_cast<unsigned char>(c))) {
            part += c;
            in_run = false;
        } else if (!in_run) {
            part += '_';
            in_run = true;
        }
    }
    return part;
}

std::string packing_list_file_name(const std::string& batch, const LocalDateTime& moment, int copy) {
    // The same naming scheme as with_copy in csv_export, with ".pdf" in place of ".csv".
    std::string name = "packing_list_" + packing_list_batch_part(batch) + "_" + file_time_stamp(moment);
    if (copy > 0) name += "(" + std::to_string(copy) + ")";
    return name + ".pdf";
}

fs::path default_packing_list_folder() {
    return documents_folder() / "packing_list";
}

std::string packing_list_record_line(const db::Row& record) {
    std::string line;
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) line += RECORD_SEPARATOR;
        // The fields are joined in the row's column order, which packing_list_record_lines fixes
        // as id, Batch, Weight, Amount, date.
        line += record[i].display();
    }
    return line;
}

std::vector<std::string> packing_list_record_lines(db::Connection& connection, const std::string& batch) {
    // There is no ORDER BY, so the line order is whatever the database returns.
    const auto result =
        connection.execute("SELECT id, Batch, Weight, Amount, date FROM requests WHERE Batch = ?", {batch});
    std::vector<std::string> lines;
    lines.reserve(result.rows.size());
    for (const auto& row : result.rows) lines.push_back(packing_list_record_line(row));
    return lines;
}

PackingListProduct packing_list_product(db::Connection& connection, const std::string& batch) {
    PackingListProduct product;
    try {
        read_product(connection, batch, product);
    } catch (const db::DbError& error) {
        // Records kept without a batch register or without details: a list without the line.
        const auto missing = db::missing_table(error);
        // If only weighing_details is missing, the GTIN read before the failing query stays in the
        // product.
        if (missing != "batch" && missing != "weighing_details") throw;
    }
    return product;
}

namespace {

void read_product(db::Connection& connection, const std::string& batch, PackingListProduct& product) {
    const auto gtin = connection.execute(
        "SELECT GTIN FROM batch WHERE NUMBER = ? AND GTIN IS NOT NULL ORDER BY REGISTER LIMIT 1", {batch});
    if (!gtin.rows.empty()) product.gtin = gtin.rows.front()[0].display();
    const auto dates = connection.execute(
        "SELECT MIN(d.best_before), MAX(d.best_before) FROM requests r "
        "JOIN weighing_details d ON d.qr_token = r.qr_token WHERE r.batch = ?",
        {batch});
    // An aggregate query without GROUP BY always returns one row. at(0) would throw instead of
    // reading past the end if it did not.
    const db::Row& range = dates.rows.at(0);
    // MIN is NULL when no record of the batch has a joined detail row, which leaves best_before
    // empty.
    if (!range[0].is_null()) {
        product.best_before = range[0].display();
        // Identical MIN and MAX give a single date; otherwise the text becomes "<min> to <max>".
        if (range[1].display() != product.best_before) product.best_before += " to " + range[1].display();
    }
}

}  // namespace

std::string packing_list_product_line(const PackingListProduct& product) {
    std::string line;
    if (!product.gtin.empty()) line = "GTIN: " + product.gtin;
    // The four-space gap is added only when a GTIN comes before it.
    if (!product.best_before.empty()) line += (line.empty() ? "" : "    ") + ("Best before: " + product.best_before);
    return line;
}

std::vector<PageContent> packing_list_pages(const PackingListFields& fields,
                                            const std::vector<std::string>& record_lines,
                                            const PackingListProduct& product) {
    std::vector<PageContent> pages(1);
    PageContent& first = pages.front();
    first.push_back({HEADING_SIZE, LEFT, TITLE_Y, "PACKING LIST"});
    // Underscores at heading size form the rule under the title.
    first.push_back({HEADING_SIZE, LEFT, TITLE_RULE_Y, std::string(41, '_')});
    first.push_back({HEADING_SIZE, LEFT, 730, "RECIPIENT:"});
    first.push_back({BODY_SIZE, LEFT, 700, fields.recipient});
    first.push_back({BODY_SIZE, LEFT, 670, "Street Name: " + fields.street + "  City: " + fields.city});
    if (const std::string line = packing_list_product_line(product); !line.empty())
        first.push_back({PRODUCT_SIZE, LEFT, PRODUCT_Y, line});
    // Remembers where the first page's rule goes, so a single-page total can be put in at that
    // position later.
    const std::size_t total_position = first.size();
    first.push_back({BODY_SIZE, LEFT, 650, std::string(77, '_')});
    add_captions(first);

    double y = FIRST_LINE_Y;
    for (const auto& line : record_lines) {
        // With y starting at 582 and stepping 20, the 26th line lands at 82 and the 27th would be
        // at 62 < 71, so a new page starts there.
        if (y < LOWEST_LINE_Y) {
            pages.emplace_back();
            // Follow-on pages repeat only the column captions, not the title, address or product
            // line.
            add_captions(pages.back());
            y = FIRST_LINE_Y;
        }
        pages.back().push_back({BODY_SIZE, LEFT, y, line});
        y -= LINE_STEP;
    }

    const PlacedText total{BODY_SIZE, TOTAL_X, TOTAL_Y, "Total Value: " + fields.total};
    PageContent& last = pages.back();
    // On a single page the total goes right before the rule; on a later page it becomes that
    // page's first item.
    if (pages.size() == 1)
        last.insert(last.begin() + static_cast<std::ptrdiff_t>(total_position), total);
    else
        last.insert(last.begin(), total);
    return pages;
}

std::string render_packing_list(const std::vector<PageContent>& pages) {
    Writer writer;
    HPDF_Doc document = writer.document();
    // One standard font, not embedded, is used for every page; a null handle is turned into a
    // thrown PdfWriterError.
    HPDF_Font font =
        writer.check_handle(HPDF_GetFont(document, "Helvetica-Bold", "WinAnsiEncoding"), "HPDF_GetFont");
    for (const auto& content : pages) {
        HPDF_Page page = writer.check_handle(HPDF_AddPage(document), "HPDF_AddPage");
        writer.check(HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT), "HPDF_Page_SetSize");
        writer.check(HPDF_Page_BeginText(page), "HPDF_Page_BeginText");
        // No real size is 0, so the first item of every page always sets the font, which each new
        // page needs. Later items change it only when the size changes.
        double current_size = 0;
        for (const auto& placed : content) {
            if (placed.size != current_size) {
                writer.check(HPDF_Page_SetFontAndSize(page, font, static_cast<HPDF_REAL>(placed.size)),
                             "HPDF_Page_SetFontAndSize");
                current_size = placed.size;
            }
            writer.check(
                HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(placed.x), static_cast<HPDF_REAL>(placed.y),
                                  to_win_ansi(placed.text).c_str()),
                "HPDF_Page_TextOut");
        }
        writer.check(HPDF_Page_EndText(page), "HPDF_Page_EndText");
    }
    // The document is written to libharu's memory stream. The reset moves the read position back
    // to the start before reading.
    writer.check(HPDF_SaveToStream(document), "HPDF_SaveToStream");
    writer.check(HPDF_ResetStream(document), "HPDF_ResetStream");
    // The buffer is sized from the stream, and `size` passes in its capacity and gets back the
    // number of bytes actually read.
    std::string bytes(HPDF_GetStreamSize(document), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    const HPDF_STATUS status =
        HPDF_ReadFromStream(document, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    // Reaching the end of the stream is the normal outcome of reading it all and is not treated as
    // an error.
    if (status != HPDF_STREAM_EOF) writer.check(status, "HPDF_ReadFromStream");
    bytes.resize(size);
    return bytes;
}

void make_pdf(QWidget* parent, const PackingListFields& fields) {
    // The box shows the exception's own text followed by the diagnostic for the step that failed.
    const auto failure_text = [](const std::exception& error, const char* step) {
        return QString::fromUtf8(error.what()) + "\n\n" + QString::fromStdString(diagnostic(error, step));
    };
    std::vector<std::string> lines;
    PackingListProduct product;
    try {
        // Both reads happen before any folder dialog opens, so a database failure is reported
        // without asking where to save.
        lines = packing_list_record_lines(db::mysqlcon(), fields.batch);
        product = packing_list_product(db::mysqlcon(), fields.batch);
    } catch (const std::exception& error) {
        ui::show_error(parent, QStringLiteral("PDF error"), failure_text(error, "reading the batch's records"));
        return;
    }
    // Drawing is left to the last callback, which save_document receives along with the step name
    // "drawing the pages" and this same failure formatter.
    save_document(parent,
                  {.kind = "PDF",
                   .default_folder = default_packing_list_folder(),
                   .choose_folder_title = QStringLiteral("Choose folder to save the PDF"),
                   .error_title = QStringLiteral("PDF error"),
                   .saved_title = QStringLiteral("Saved"),
                   .saved_text = QStringLiteral("PDF saved successfully!"),
                   .making_step = "drawing the pages",
                   .failure_text = failure_text},
                  [&](const LocalDateTime& moment, int copy) {
                      return packing_list_file_name(fields.batch, moment, copy);
                  },
                  [&] { return render_packing_list(packing_list_pages(fields, lines, product)); });
}

}  // namespace tarnvik::admin
