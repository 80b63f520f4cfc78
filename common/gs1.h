#pragma once

#include <optional>
#include <string>
#include <string_view>

// GS1 keys and addresses shared by the station's label, the administration program's batch
// register and pallets, and the verification service: GTIN, SSCC and GLN check digits, the
// character set of the alphanumeric application identifiers (10) and (21), the GS1 Digital
// Link address and the element string of a GS1-128 barcode.
namespace tarnvik::gs1 {

// A calendar date for AI (13) and (15).
struct Day {
    int year = 2000;
    int month = 1;
    int day = 1;
    bool operator==(const Day&) const = default;
};

// The mod-10 check digit of the digits before it (GTIN-8/12/13/14 alike).
char check_digit(std::string_view digits_without_check);

enum class GtinProblem {
    None,
    NotAGtin,         // not 8, 12, 13 or 14 digits
    WrongCheckDigit,
};
struct GtinCheck {
    std::string gtin14;  // the GTIN as 14 digits, zeros in front; empty unless problem is None
    GtinProblem problem = GtinProblem::None;
};
// Checks a typed GTIN (no spaces allowed) and pads it to 14 digits.
GtinCheck check_gtin(std::string_view text);

// The SSCC of AI (00): extension digit, GS1 company prefix, serial reference, check digit.
inline constexpr std::size_t SSCC_DIGITS = 18;
inline constexpr std::size_t COMPANY_PREFIX_MIN_DIGITS = 6;
inline constexpr std::size_t COMPANY_PREFIX_MAX_DIGITS = 12;

// 6 to 12 digits.
bool is_company_prefix(std::string_view text);
// The largest serial reference that fits the digits the prefix leaves in an SSCC (a 7-digit
// prefix leaves 9: 999999999). Throws std::invalid_argument for no company prefix.
long long max_serial_reference(std::string_view company_prefix);
// The 18 digits of an SSCC, the serial reference zero-padded. Throws std::invalid_argument
// for an extension digit outside 0-9 or no company prefix, and std::out_of_range for a
// serial reference below 0 or above max_serial_reference(company_prefix).
std::string make_sscc(int extension_digit, std::string_view company_prefix, long long serial_reference);
// 18 digits with a correct check digit.
bool sscc_valid(std::string_view text);

// A GLN: 13 digits with a correct check digit.
bool gln_valid(std::string_view text);

// The characters allowed in AI (10) and (21): GS1's set 82, as the box that refuses a
// batch number names them.
inline constexpr const char* AI82_CHARACTERS_TEXT = "A-Z a-z 0-9 ! \" % & ' ( ) * + , - . / : ; < = > ? _";
// True when `text` is 1 to `max_length` characters, each of set 82.
bool is_ai82_text(std::string_view text, std::size_t max_length = 20);

// A serial for AI (21): at most 20 characters of set 82 carrying at least 64 random bits.
std::string make_serial();

// A net weight in kilograms (a decimal text such as "1.03" or "0.0005") as whole grams for
// AI (3103), rounded half up; nothing when it is no such number or above 999999 g.
std::optional<long> net_grams(std::string_view kilograms);

// Percent-encodes a value for a GS1 Digital Link path segment or query value: every
// character but the unreserved ones (A-Z a-z 0-9 - . _ ~) becomes %XX.
std::string percent_encode(std::string_view value);
// The other way: %XX back to its byte; nothing for a malformed escape ("%4", "%zz").
std::optional<std::string> percent_decode(std::string_view text);

// What the QR code of a GS1 label carries.
struct LinkData {
    std::string gtin14;
    std::string batch;   // AI (10)
    std::string serial;  // AI (21)
    long net_grams = 0;  // AI (3103), six digits
    Day packed;                     // AI (13)
    std::optional<Day> best_before;  // AI (15)
};
// <public_url>/01/<gtin14>/10/<batch>/21/<serial>?3103=<6 digits>&13=<YYMMDD>[&15=<YYMMDD>]
std::string digital_link_address(std::string_view public_url, const LinkData& data);

// The keys of a path /01/<gtin>/10/<batch>/21/<serial> (percent-decoded); nothing for any
// other path. A query string must have been cut off before.
struct LinkPath {
    std::string gtin14;
    std::string batch;
    std::string serial;
};
std::optional<LinkPath> parse_digital_link_path(std::string_view path);
// The keys at the end of any path: <prefix>/01/<gtin>[/10/<batch>]/21/<serial>, the prefix
// any segments or none; the batch is empty when the path has no (10). A query string must
// have been cut off before.
std::optional<LinkPath> parse_digital_link_keys(std::string_view path);

// The GS1-128 data of a label: (01)(3103)(15)(10), (15) only with a best-before date and the
// batch last, as it has a variable length. In the bracketed form that the barcode library
// takes and that the human-readable line shows: "(01)09501101530003(3103)001030(15)270101(10)L1".
std::string element_string(const LinkData& data);

}  // namespace tarnvik::gs1
