/*
 * Parses a ZPL job made of graphic-field labels back into a DecodedLabel, so tests can check what
 * a printer would receive. decode_zpl walks the job command by command, records page settings and
 * the latest field origin, and decodes each ^GFA's data as Z64 (base64 of zlib data with a CRC) or
 * compressed ASCII hex, placing its rows in one bitmap below the rows already there. Any command,
 * parameter or count outside that form throws runtime_error at once. write_pgm turns the result
 * into a greyscale image.
 */
#include "tests/support/zpl_decoder.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <fstream>

namespace tarnvik::test {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("ZPL: " + what); }

// Only plain digits, no sign or spaces, and at most 9 of them, so std::stoi cannot overflow an
// int.
int number(const std::string& text, const char* what) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        fail(std::string("bad ") + what + ": '" + text + "'");
    return std::stoi(text);
}

// Splits at no more than at_most - 1 separators and leaves the rest whole, so ^GF data keeps its
// own commas: split("A,4,4,2,FF,", ',', 5) gives "A", "4", "4", "2", "FF,".
std::vector<std::string> split(const std::string& text, char separator, std::size_t at_most) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() + 1 < at_most) {
        const auto comma = text.find(separator, start);
        if (comma == std::string::npos) break;
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Six bits enter per character and a byte leaves whenever eight are gathered; leftover bits are
// dropped. For "TQ==": T = 19, Q = 16, 19 << 6 | 16 = 1232, and 1232 >> 4 = 77 is the single byte.
// Padding may only end the text.
std::vector<std::uint8_t> from_base64(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    unsigned buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) fail("base64 text after its padding");
        const int value = base64_value(c);
        if (value < 0) fail(std::string("not a base64 character: ") + c);
        buffer = buffer << 6 | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(buffer >> bits & 0xFF));
        }
    }
    if ((text.size() % 4) != 0) fail("base64 text not in groups of four");
    return bytes;
}

// CRC-CCITT, polynomial x^16 + x^12 + x^5 + 1, register starting at zero, bit by bit.
unsigned crc16(const std::string& text) {
    unsigned crc = 0;
    for (unsigned char c : text) {
        for (int i = 7; i >= 0; --i) {
            // Bits go most significant first; when the byte's bit differs from the register's top
            // bit, 0x1021 is applied after the shift.
            const bool top = ((crc >> 15) & 1) != ((c >> i) & 1);
            crc = (crc << 1) & 0xFFFF;
            if (top) crc ^= 0x1021;
        }
    }
    return crc;
}

std::vector<std::uint8_t> decode_z64(const std::string& data, std::size_t total) {
    // :Z64:<base64>:<crc>
    const auto crc_mark = data.rfind(':');
    // The last colon of ":Z64:" itself is at 4, so data with no colon after it fails here.
    if (crc_mark == std::string::npos || crc_mark < 5) fail("Z64 data without its CRC");
    const std::string text = data.substr(5, crc_mark - 5);
    const std::string crc = data.substr(crc_mark + 1);
    char expected[8];
    // Compared as text against four upper-case hex digits, so a lower-case CRC fails.
    std::snprintf(expected, sizeof expected, "%04X", crc16(text));
    if (crc != expected) fail("Z64 CRC " + crc + ", computed " + expected);
    const std::vector<std::uint8_t> compressed = from_base64(text);
    // A spare byte lets a stream one byte too long reach the size check; longer ones make
    // uncompress fail.
    std::vector<std::uint8_t> bits(total + 1);
    uLongf size = bits.size();
    if (uncompress(bits.data(), &size, compressed.data(), compressed.size()) != Z_OK) fail("Z64 data is not zlib");
    if (size != total) fail("Z64 data holds " + std::to_string(size) + " bytes, not " + std::to_string(total));
    bits.resize(total);
    return bits;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// G to Y repeat the next digit 1 to 19 times and g to z add 20 to 400, counts adding up, so "hIA"
// gives 43 A's. A comma ends the row with 0s, an exclamation mark with Fs, a colon repeats the
// previous row.
std::vector<std::uint8_t> decode_ascii(const std::string& data, std::size_t total, int row_bytes) {
    const std::size_t row_digits = static_cast<std::size_t>(row_bytes) * 2;
    std::string digits;  // the whole field as hexadecimal digits
    std::string row;
    std::string previous_row;
    int count = 0;
    const auto end_row = [&] {
        digits += row;
        previous_row = row;
        row.clear();
    };
    for (char c : data) {
        if (c >= 'G' && c <= 'Y') {
            count += c - 'G' + 1;
        } else if (c >= 'g' && c <= 'z') {
            count += (c - 'g' + 1) * 20;
        } else if (c == ',' || c == '!') {
            if (count != 0) fail("a repeat count before a row mark");
            // A full row was ended already, so a comma right after one fills a whole new row with
            // 0s.
            row.append(row_digits - row.size(), c == ',' ? '0' : 'F');
            end_row();
        } else if (c == ':') {
            if (count != 0 || !row.empty()) fail(": inside a row");
            if (previous_row.empty()) fail(": before any row");
            row = previous_row;
            end_row();
        } else if (hex_value(c) >= 0) {
            row.append(count == 0 ? 1 : static_cast<std::size_t>(count), c);
            count = 0;
            if (row.size() > row_digits) fail("a row longer than its bytes per row");
            // A complete row ends by itself, with no mark between full rows.
            if (row.size() == row_digits) end_row();
        } else {
            fail(std::string("not a graphic field character: ") + c);
        }
    }
    if (!row.empty() || count != 0) fail("the data ends inside a row");
    if (digits.size() != total * 2)
        fail("the data fills " + std::to_string(digits.size() / 2) + " bytes, not " + std::to_string(total));
    std::vector<std::uint8_t> bits(total);
    for (std::size_t i = 0; i < total; ++i)
        bits[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) << 4 | hex_value(digits[2 * i + 1]));
    return bits;
}

}  // namespace

DecodedLabel decode_zpl(const std::string& job) {
    DecodedLabel label;
    std::size_t position = 0;
    bool graphic = false;
    int origin_x = 0, origin_y = 0;
    while (position < job.size()) {
        if (job[position] != '^' && job[position] != '~') fail("text outside a command at " + std::to_string(position));
        const std::string command = job.substr(position, 3);
        // A command is its first three characters and its parameters run to the next ^ or ~, so
        // parameters can hold neither.
        auto next = job.find_first_of("^~", position + 1);
        if (next == std::string::npos) next = job.size();
        const std::string parameters = job.substr(position + 3, next - position - 3);
        // Recorded before its checks, including a command that then fails.
        label.commands.push_back(command);
        if (command == "^XA" || command == "^XZ" || command == "^FS") {
            if (!parameters.empty()) fail(command + " with parameters");
        } else if (command == "^PW") {
            label.print_width = number(parameters, "^PW");
        } else if (command == "^LL") {
            label.label_length = number(parameters, "^LL");
        } else if (command == "^PQ") {
            label.copies = number(parameters, "^PQ");
        } else if (command == "^FO") {
            const auto parts = split(parameters, ',', 2);
            if (parts.size() != 2) fail("^FO without x,y");
            origin_x = number(parts[0], "^FO x");
            origin_y = number(parts[1], "^FO y");
            // Only while field_x is still negative, so only the first ^FO is kept there; later
            // ones just move the origin for the next ^GF.
            if (label.field_x < 0) label.field_x = origin_x, label.field_y = origin_y;
        } else if (command == "^GF") {
            const auto parts = split(parameters, ',', 5);
            // With ^GFA,200,200,25,... the band has 8 rows and the label is 200 dots wide.
            if (parts.size() != 5 || parts[0] != "A") fail("^GF is not ^GFA,b,c,d,data");
            const int binary = number(parts[1], "^GF byte count");
            const int field = number(parts[2], "^GF field count");
            const int bytes_per_row = number(parts[3], "^GF bytes per row");
            if (binary != field || bytes_per_row == 0 || field % bytes_per_row != 0)
                fail("^GF counts that do not fit together");
            if (field > 99999) fail("a ^GF of " + std::to_string(field) + " bytes, over the 99,999 a field holds");
            if (origin_x != 0) fail("a ^GF not at x 0");
            if (graphic && bytes_per_row != label.bytes_per_row) fail("^GF fields of different widths");
            // Bands go down the label without overlap: a band may not start above the row where
            // the last one ended.
            if (origin_y < label.height) fail("a ^GF over the rows of the one before");
            graphic = true;
            label.bytes_per_row = bytes_per_row;
            label.width = bytes_per_row * 8;
            std::vector<std::uint8_t> bits;
            if (parts[4].rfind(":Z64:", 0) == 0) {
                label.encoding = "Z64";
                bits = decode_z64(parts[4], static_cast<std::size_t>(field));
            } else {
                label.encoding = "ASCII";
                bits = decode_ascii(parts[4], static_cast<std::size_t>(field), bytes_per_row);
            }
            const int rows = field / bytes_per_row;
            // Rows between two fields print white.
            label.bits.resize(static_cast<std::size_t>(origin_y) * bytes_per_row, 0);
            label.bits.insert(label.bits.end(), bits.begin(), bits.end());
            label.height = origin_y + rows;
            label.bands.push_back({origin_x, origin_y, rows, field});
        } else {
            fail("unexpected command " + command);
        }
        position = next;
    }
    if (!graphic) fail("no ^GF");
    return label;
}

// Binary PGM with 255 as maximum: black dots become 0, all others 255; width is the caller's, not
// label.width.
void write_pgm(const DecodedLabel& label, int width, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << width << " " << label.height << "\n255\n";
    for (int y = 0; y < label.height; ++y)
        for (int x = 0; x < width; ++x) out.put(label.black(x, y) ? '\0' : static_cast<char>(255));
}

}  // namespace tarnvik::test
