/*
 * Checks and builds GS1 identifiers, and the two texts a label carries that are made from them.
 * GTIN, SSCC and GLN validation go through check_digit, and make_sscc appends its result. The
 * Digital Link address and the element string are built from LinkData with the private yymmdd and
 * six_digits formatters, and percent_encode and percent_decode handle the batch and serial in the
 * address. Both path parsers split a path into segments and share link_keys, which decodes the
 * segments, pads the GTIN to 14 digits and checks batch and serial against set 82. Only
 * make_serial uses libsodium, for its random bytes.
 */
#include "common/gs1.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tarnvik::gs1 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An empty text counts as all digits, which lets net_grams take a missing whole or fractional
// part.
bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// Letters, digits and the twenty punctuation marks listed below; a space, '#', '$', '@' and any
// byte above 127 fall outside the set.
bool is_ai82_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c)) return true;
    switch (c) {
    case '!': case '"': case '%': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case '-': case '.': case '/': case ':': case ';': case '<': case '=': case '>':
    case '?': case '_':
        return true;
    default:
        return false;
    }
}

// The RFC 3986 unreserved set; percent_encode copies only these characters unchanged.
bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

// Returns -1 for any character that is not a hex digit, and percent_decode then refuses the
// escape.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The percent-encoded segments of a Digital Link path, decoded and checked.
std::optional<LinkPath> link_keys(std::string_view gtin_segment, std::optional<std::string_view> batch_segment,
                                  std::string_view serial_segment) {
    auto gtin = percent_decode(gtin_segment);
    // Without a (10) segment the batch is an empty string, and the test below skips it, because
    // is_ai82_text refuses empty text.
    auto batch = batch_segment ? percent_decode(*batch_segment) : std::optional<std::string>(std::string());
    auto serial = percent_decode(serial_segment);
    if (!gtin || !batch || !serial) return std::nullopt;
    // The GTIN may be 8, 12, 13 or 14 digits, but the key returned is always the 14-digit form:
    // "9501101530003" comes back as "09501101530003".
    GtinCheck checked = check_gtin(*gtin);
    if (checked.problem != GtinProblem::None) return std::nullopt;
    // The keys are checked after decoding, so an escape such as %20 yields a space, which set 82
    // then refuses.
    if ((batch_segment && !is_ai82_text(*batch)) || !is_ai82_text(*serial)) return std::nullopt;
    return LinkPath{checked.gtin14, *batch, *serial};
}

std::string yymmdd(const Day& day) {
    char text[16];
    // Only the last two digits of the year are kept, so 1 January 2027 gives "270101".
    std::snprintf(text, sizeof text, "%02d%02d%02d", day.year % 100, day.month, day.day);
    return text;
}

std::string six_digits(long grams) {
    char text[16];
    // Zero-padded to six digits, so 1030 g gives "001030"; values that net_grams returns never
    // exceed six digits.
    std::snprintf(text, sizeof text, "%06ld", grams);
    return text;
}

}  // namespace

char check_digit(std::string_view digits_without_check) {
    // From the right, the digit next to the check digit weighs 3, then 1, 3, ...
    int sum = 0;
    int weight = 3;
    for (auto it = digits_without_check.rbegin(); it != digits_without_check.rend(); ++it) {
        // A non-digit throws here; sscc_valid and gln_valid test all_digits first and so never
        // reach this.
        if (!is_digit(*it)) throw std::invalid_argument("check_digit: not a digit");
        sum += (*it - '0') * weight;
        weight = weight == 3 ? 1 : 3;
    }
    // For the thirteen digits before the check digit of "09501101530003", the weighted sum is 47,
    // so the check digit is (10 - 7) % 10 = 3. The outer % 10 turns a sum ending in 0 into 0
    // rather than 10. Leading zeros add nothing, so padding a GTIN leaves its check digit
    // unchanged, and an empty text gives '0'.
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

GtinCheck check_gtin(std::string_view text) {
    GtinCheck result;
    const std::size_t n = text.size();
    if ((n != 8 && n != 12 && n != 13 && n != 14) || !all_digits(text)) {
        result.problem = GtinProblem::NotAGtin;
        return result;
    }
    if (check_digit(text.substr(0, n - 1)) != text[n - 1]) {
        result.problem = GtinProblem::WrongCheckDigit;
        return result;
    }
    // 14 - n zeros go in front: an 8-digit GTIN gets six and a GTIN-14 gets none.
    result.gtin14 = std::string(14 - n, '0') + std::string(text);
    return result;
}

bool is_company_prefix(std::string_view text) {
    return text.size() >= COMPANY_PREFIX_MIN_DIGITS && text.size() <= COMPANY_PREFIX_MAX_DIGITS && all_digits(text);
}

long long max_serial_reference(std::string_view company_prefix) {
    if (!is_company_prefix(company_prefix))
        throw std::invalid_argument("a GS1 company prefix is 6 to 12 digits, not \"" + std::string(company_prefix) + "\"");
    long long largest = 0;
    // Adds one 9 for each digit left after the extension digit, the check digit and the prefix. A
    // 6-digit prefix leaves 10 digits (9999999999, which still fits a long long), and a 12-digit
    // prefix leaves 4 (9999).
    for (std::size_t digits = SSCC_DIGITS - 2 - company_prefix.size(); digits > 0; --digits) largest = largest * 10 + 9;
    return largest;
}

std::string make_sscc(int extension_digit, std::string_view company_prefix, long long serial_reference) {
    if (extension_digit < 0 || extension_digit > 9)
        throw std::invalid_argument("an SSCC's extension digit is 0 to 9, not " + std::to_string(extension_digit));
    const long long largest = max_serial_reference(company_prefix);
    if (serial_reference < 0 || serial_reference > largest)
        throw std::out_of_range("the serial reference " + std::to_string(serial_reference) +
                                " does not fit an SSCC of the company prefix " + std::string(company_prefix) +
                                ": it leaves room for 0 to " + std::to_string(largest));
    const std::string serial = std::to_string(serial_reference);
    const std::size_t width = SSCC_DIGITS - 2 - company_prefix.size();
    // The range check above keeps serial.size() at most width, so the padding count cannot wrap
    // around. For example, extension 3, prefix "0614141" and serial 1234 give "3", "0614141" and
    // "000001234": seventeen digits before the check digit is appended.
    std::string sscc = std::to_string(extension_digit) + std::string(company_prefix) +
                       std::string(width - serial.size(), '0') + serial;
    sscc += check_digit(sscc);
    return sscc;
}

bool sscc_valid(std::string_view text) {
    // all_digits runs before check_digit, so a non-digit gives false rather than an exception.
    return text.size() == SSCC_DIGITS && all_digits(text) && check_digit(text.substr(0, SSCC_DIGITS - 1)) == text.back();
}

bool gln_valid(std::string_view text) {
    return text.size() == 13 && all_digits(text) && check_digit(text.substr(0, 12)) == text.back();
}

bool is_ai82_text(std::string_view text, std::size_t max_length) {
    // An empty text is refused, so an empty batch or serial never passes.
    if (text.empty() || text.size() > max_length) return false;
    for (char c : text) {
        if (!is_ai82_char(c)) return false;
    }
    return true;
}

std::string make_serial() {
    // 16 characters of a 32-letter alphabet: 80 random bits, plain letters and digits only,
    // so the serial needs no percent-encoding in an address and reads aloud without doubt.
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    static_assert(sizeof kAlphabet - 1 == 32);
    // sodium_init returns a negative value only on failure, and it may be called again after it
    // has succeeded, so every call to make_serial can make it.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string serial;
    serial.reserve(bytes.size());
    // Masking keeps the low five bits of each byte. Because 256 is a multiple of 32, all 32
    // characters are equally likely, and each one carries five random bits.
    for (unsigned char b : bytes) serial += kAlphabet[b & 31u];
    return serial;
}

std::optional<long> net_grams(std::string_view kilograms) {
    // Decimal arithmetic on the digits, so "0.0005" is exactly half a gram and rounds up.
    std::size_t dot = kilograms.find('.');
    std::string_view whole = kilograms.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : kilograms.substr(dot + 1);
    // A lone "." or an empty text is refused, while ".5" reads as 500 g and "5." as 5000 g.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // Signs, blanks, commas and a second dot all fail the digit test.
    if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;
    // Leading zeros do not count toward the size check.
    std::size_t first = whole.find_first_not_of('0');
    whole = first == std::string_view::npos ? std::string_view{} : whole.substr(first);
    // At most four whole digits keeps the arithmetic far from overflowing. From 1000 kg up the
    // total exceeds 999999 g and is refused further down anyway.
    if (whole.size() > 4) return std::nullopt;
    long grams = 0;
    for (char c : whole) grams = grams * 10 + (c - '0');
    grams *= 1000;
    long milli = 0;
    // "1.03" gives whole 1, so 1000 g, and the fraction "03" is read as 030, giving 1030 g. For
    // "0.0005" the whole part strips to nothing and the fraction reads as 000. The fourth decimal,
    // 5, then rounds it up to 1 g. Only that fourth decimal decides the rounding; any later ones
    // are ignored.
    for (std::size_t i = 0; i < 3; ++i) milli = milli * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    grams += milli;
    if (fraction.size() > 3 && fraction[3] >= '5') ++grams;
    if (grams > 999999) return std::nullopt;
    return grams;
}

std::string percent_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (is_unreserved(c)) {
            out += c;
        } else {
            auto byte = static_cast<unsigned char>(c);
            // Each byte is escaped on its own, so a multi-byte UTF-8 character becomes several %XX
            // groups, and a space becomes %20.
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // '+' stays a plus sign. Decoded bytes, NUL included, are returned unchecked;
            // link_keys checks them afterwards.
            out += text[i];
            continue;
        }
        // An escape needs two more characters: a "%4" at the end is refused, while "%41" gives
        // "A".
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string digital_link_address(std::string_view public_url, const LinkData& data) {
    std::string base(public_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The GTIN goes in unencoded, because digits need no escaping; only the batch and serial are
    // percent-encoded.
    std::string address = base + "/01/" + data.gtin14 + "/10/" + percent_encode(data.batch) + "/21/" +
                          percent_encode(data.serial) + "?3103=" + six_digits(data.net_grams) +
                          "&13=" + yymmdd(data.packed);
    if (data.best_before) address += "&15=" + yymmdd(*data.best_before);
    return address;
}

std::optional<LinkPath> parse_digital_link_path(std::string_view path) {
    // Exactly six segments: "", "01", gtin, "10", batch, "21", serial.
    std::array<std::string_view, 7> segments;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        // The count is checked before a part is stored, so an eighth part refuses the path rather
        // than writing past the array; a trailing slash makes one.
        if (count == segments.size()) return std::nullopt;
        segments[count++] = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // The leading "/" makes the first of the seven parts empty; any other start, such as a prefix
    // segment, is refused.
    if (count != 7 || !segments[0].empty() || segments[1] != "01" || segments[3] != "10" || segments[5] != "21") {
        return std::nullopt;
    }
    return link_keys(segments[2], segments[4], segments[6]);
}

std::optional<LinkPath> parse_digital_link_keys(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> segments;
    for (std::size_t start = 1;;) {
        const std::size_t slash = path.find('/', start);
        // A trailing slash adds an empty last segment, which link_keys refuses as an empty serial.
        segments.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    const std::size_t n = segments.size();
    // Both forms are matched counting from the end, so prefix segments are ignored. The form with
    // a batch is tried first; if it matches but its keys fail, the path is refused without trying
    // the form without a batch. "/shop/01/<gtin>/21/<serial>" has five segments and matches only
    // the second form.
    if (n >= 6 && segments[n - 6] == "01" && segments[n - 4] == "10" && segments[n - 2] == "21")
        return link_keys(segments[n - 5], segments[n - 3], segments[n - 1]);
    if (n >= 4 && segments[n - 4] == "01" && segments[n - 2] == "21")
        return link_keys(segments[n - 3], std::nullopt, segments[n - 1]);
    return std::nullopt;
}

std::string element_string(const LinkData& data) {
    // The fixed-length fields come first and the batch is appended raw, not percent-encoded; (15)
    // is added only when a best-before date is set.
    std::string text = "(01)" + data.gtin14 + "(3103)" + six_digits(data.net_grams);
    if (data.best_before) text += "(15)" + yymmdd(*data.best_before);
    text += "(10)" + data.batch;
    return text;
}

}  // namespace tarnvik::gs1
