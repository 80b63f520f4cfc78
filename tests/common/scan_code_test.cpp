/*
 * Tests read_scan_code, which turns text typed by a scanner or keyboard into a ScanCode. The
 * result is a box by GTIN, serial and batch, a box by token, a pallet by SSCC, or nothing. The
 * builders set only the fields of one kind. describe flattens every field into one string, so a
 * failed comparison shows which field differs. Three tables cover the accepted forms of boxes, the
 * accepted forms of pallets, and inputs that must read as nothing.
 */
#include "common/gs1.h"
#include "common/scan_code.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnvik {
namespace {

// Fields not set here keep their defaults, so describe shows them empty in the expectation.
ScanCode box_serial(const char* gtin14, const char* serial, const char* batch) {
    ScanCode code;
    code.kind = ScanKind::BoxSerial;
    code.gtin14 = gtin14;
    code.serial = serial;
    code.batch = batch;
    return code;
}

ScanCode box_token(const char* token) {
    ScanCode code;
    code.kind = ScanKind::BoxToken;
    code.token = token;
    return code;
}

ScanCode pallet(const char* sscc) {
    ScanCode code;
    code.kind = ScanKind::Pallet;
    code.sscc = sscc;
    return code;
}

// Value-initialised: the kind that describe prints as "nothing", with every text field empty.
const ScanCode nothing{};

std::string describe(const ScanCode& code) {
    // The table is indexed by the enum's integer value, so its order must follow ScanKind's
    // values, with index 0 for the empty code.
    static const char* kinds[] = {"nothing", "box serial", "box token", "pallet"};
    return std::string(kinds[static_cast<int>(code.kind)]) + " gtin=" + code.gtin14 + " serial=" + code.serial +
           " batch=" + code.batch + " token=" + code.token + " sscc=" + code.sscc;
}

// Lowercase, as the capitals case shows this is the form a typed token is read into.
constexpr const char* UUID = "0b6f7c1e-2a4d-4e9b-b6c2-91d0e5a7f348";
// An 18-digit SSCC; the refused cases change only its last digit or its length, so this one
// carries a correct check digit.
constexpr const char* SSCC = "106141412345678908";

TEST(ReadScanCode, EveryFormOfABox) {
    const struct {
        const char* name;
        // The raw input, including blanks, line endings and symbology prefixes.
        std::string typed;
        // The expected code; its kind decides which of its fields matter.
        ScanCode read;
    } cases[] = {
        {"the label's Digital Link address",
         "https://v.example.com/01/09501101530003/10/L1/21/ABCDEF0123456789?3103=001030&13=260309&15=270101",
         box_serial("09501101530003", "ABCDEF0123456789", "L1")},
        {"a path before the keys", "http://127.0.0.1:5000/t/scan/01/09501101530003/10/L1/21/S1?3103=001030",
         box_serial("09501101530003", "S1", "L1")},
        {"no (10)", "https://v.example.com/01/09501101530003/21/S1", box_serial("09501101530003", "S1", "")},
        {"percent-encoded values", "https://v.example.com/01/09501101530003/10/A%2FB%3CC%25/21/S%3F1?3103=000001",
         box_serial("09501101530003", "S?1", "A/B<C%")},
        {"a GTIN-13 is padded", "https://v.example.com/01/9501101530003/10/L1/21/S1",
         box_serial("09501101530003", "S1", "L1")},
        {"a fragment", "https://v.example.com/01/09501101530003/10/L1/21/S1#top",
         box_serial("09501101530003", "S1", "L1")},
        {"the scheme in capitals", "HTTPS://V.EXAMPLE.COM/01/09501101530003/10/L1/21/S1",
         box_serial("09501101530003", "S1", "L1")},
        {"the QR symbology identifier", "]Q1https://v.example.com/01/09501101530003/21/S1",
         box_serial("09501101530003", "S1", "")},
        {"the Enter and blanks around", "  https://v.example.com/01/09501101530003/10/L1/21/S1\r\n",
         box_serial("09501101530003", "S1", "L1")},
        {"the /request/ address", std::string("http://127.0.0.1:5000/request/") + UUID, box_token(UUID)},
        {"the /request/ address under a path", std::string("https://v.example.com/scan/request/") + UUID + "?x=1",
         box_token(UUID)},
        {"an older token in the address", "https://v.example.com/request/legacy-token-7", box_token("legacy-token-7")},
        {"a percent-encoded older token", "https://v.example.com/request/a%C3%A7%C3%BAcar%202",
         box_token("a\xC3\xA7\xC3\xBA" "car 2")},
        {"any token of an address is looked up as it is", "https://v.example.com/request/'%20OR%201=1--",
         box_token("' OR 1=1--")},
        {"a typed token", UUID, box_token(UUID)},
        {"a typed token in capitals is read as stored", "0B6F7C1E-2A4D-4E9B-B6C2-91D0E5A7F348", box_token(UUID)},
        {"a typed token with its Enter", std::string("\t") + UUID + "\n", box_token(UUID)},
    };
    // A GTIN-13 gets a leading zero to make 14 digits. Values are percent-decoded, the query and
    // fragment are dropped, and letter case in scheme and host is ignored. A leading ]Q1 and
    // surrounding blanks are removed. A typed UUID is lowercased, while a /request/ token is kept
    // exactly as decoded, even one that looks like SQL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing describe strings rather than the codes makes a mismatch print every field.
        EXPECT_EQ(describe(read_scan_code(c.typed)), describe(c.read));
    }
}

TEST(ReadScanCode, EveryFormOfAPallet) {
    const struct {
        const char* name;
        std::string typed;
    } cases[] = {
        {"GS1-128 as the scanner types it", std::string("00") + SSCC},
        {"with the symbology identifier", std::string("]C100") + SSCC},
        {"the bare 18 digits", SSCC},
        {"the QR address", std::string("https://v.example.com/00/") + SSCC},
        {"the QR address under a path, with a query", std::string("http://10.0.0.5:5000/t/00/") + SSCC + "?x=1"},
        {"the QR address with its identifier", std::string("]Q1https://v.example.com/00/") + SSCC},
        {"with its Enter", std::string(" 00") + SSCC + "\r\n"},
    };
    // A pallet is read from 00 followed by the SSCC, with or without ]C1, from the bare 18 digits,
    // or from a /00/ segment of an http(s) address, even under a path or with a query.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(read_scan_code(c.typed)), describe(pallet(SSCC)));
    }
    // This comparison uses ScanCode's own ==, showing that an SSCC from make_sscc reads back
    // through the 00 form.
    const std::string made = gs1::make_sscc(0, "7891234", 42);
    EXPECT_EQ(read_scan_code("00" + made), pallet(made.c_str())) << "a made SSCC reads back";
}

TEST(ReadScanCode, AnythingElseIsNothing) {
    // Far beyond any valid length, so length alone must reject it.
    const std::string long_text(10000, '1');
    const struct {
        const char* name;
        std::string typed;
    } cases[] = {
        {"empty", ""},
        {"blanks", "   \t\r\n"},
        {"a wrong check digit", "00106141412345678907"},
        {"a wrong check digit, bare", "106141412345678907"},
        {"a wrong check digit in the address", "https://v.example.com/00/106141412345678907"},
        {"17 digits", "10614141234567890"},
        {"19 digits", "1061414123456789080"},
        {"00 and 17 digits", "0010614141234567890"},
        {"00 and 19 digits", "001061414123456789080"},
        {"20 digits without 00", "01106141412345678908"},
        {"the identifier with no 00", std::string("]C1") + SSCC},
        {"the identifier and a box's element string", "]C101095011015300033103001030"},
        {"a box's GS1-128", "010950110153000331030010301526090110L2603-A"},
        {"a blank inside the SSCC", "00 106141412345678908"},
        {"a Digital Link with a bad GTIN", "https://v.example.com/01/09501101530004/10/L1/21/S1"},
        {"a Digital Link with no serial", "https://v.example.com/01/09501101530003/10/L1"},
        {"a Digital Link with only its GTIN", "https://v.example.com/01/09501101530003"},
        {"/01/ with nothing", "https://v.example.com/01/"},
        {"/21/ with nothing", "https://v.example.com/01/09501101530003/21/"},
        {"a broken escape", "https://v.example.com/01/09501101530003/21/S%2"},
        {"a serial outside the set", "https://v.example.com/01/09501101530003/21/S%231"},
        {"/00/ with nothing", "https://v.example.com/00/"},
        {"/request/ with nothing", "https://v.example.com/request/"},
        {"a token holding a slash", "https://v.example.com/request/a%2Fb"},
        {"a token holding a control character", "https://v.example.com/request/a%0Ab"},
        {"a token longer than any stored", "https://v.example.com/request/" + std::string(37, 'a')},
        {"a token that is no UTF-8", "https://v.example.com/request/a%FFb"},
        {"no host", "https:///01/09501101530003/21/S1"},
        {"another scheme", "ftp://v.example.com/01/09501101530003/21/S1"},
        {"no scheme", "v.example.com/01/09501101530003/21/S1"},
        {"a path alone", "/01/09501101530003/21/S1"},
        {"a blank inside the address", "https://v.example.com/01/09501101530003/21/S 1"},
        {"a UUID one short", "0b6f7c1e-2a4d-4e9b-b6c2-91d0e5a7f34"},
        {"a UUID with a letter outside hexadecimal", "0b6f7c1e-2a4d-4e9b-b6c2-91d0e5a7f34g"},
        {"a UUID in braces", "{0b6f7c1e-2a4d-4e9b-b6c2-91d0e5a7f348}"},
        {"a word", "pallet"},
        {"SQL", "' OR '1'='1"},
        {"a NUL inside", std::string("00106141412345678908\0", 21) + "x"},
        {"a group separator", std::string("00") + SSCC + "\x1D" "3701"},
        {"Arabic-Indic digits", "\xD9\xA1\xD9\xA0" "6141412345678908"},
        {"10,000 digits", long_text},
        {"right-to-left text", "\xE2\x80\xAEhttps://v.example.com/00/106141412345678908"},
    };
    // Refused inputs include: a wrong check digit, any length other than exactly 18 digits with or
    // without 00, ]C1 without 00, a box's element string, and a blank inside. Also refused are a
    // Digital Link with a bad GTIN check digit or no serial, a broken or out-of-set escape, an
    // empty segment, and a token with a slash, a control character, bytes that are not UTF-8 or
    // more than 36 characters (a UUID's length). So are addresses without an http(s) scheme or
    // host, malformed UUIDs, and non-ASCII digits. The NUL case uses the length-taking string
    // constructor, since a bare character pointer would stop at the NUL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(read_scan_code(c.typed)), describe(nothing));
    }
}

}  // namespace
}  // namespace tarnvik
