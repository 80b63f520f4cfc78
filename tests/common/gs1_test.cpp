/*
 * Table-driven tests of the GS1 helpers, each pinning exact outputs for accepted input and the
 * error kind for refused input. check_gtin pads 8-, 12-, 13- and 14-digit GTINs to 14 digits.
 * make_sscc builds an 18-digit SSCC from an extension digit, a 6- to 12-digit company prefix and a
 * serial reference that fills the remaining digits. The validity checks, the AI 82 character test,
 * the random serial and the kilogram-to-gram parser are each tested alone. The Digital Link tests
 * build addresses and element strings from LinkData, parse paths back into LinkPath keys, and
 * finally feed built addresses through the strict parser.
 */
#include "common/gs1.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace tarnvik::gs1 {
namespace {

// The expected digits fit the GS1 mod-10 check, where weights 3 and 1 alternate leftwards from the
// last data digit. For 96385074 that gives 7·3+0+5·3+8+3·3+6+9·3 = 86, and 90−86 = 4 is the check
// digit, so ending the same digits in 5 gives WrongCheckDigit.
TEST(Gs1Gtin, CheckDigitAndPadding) {
    const struct {
        const char* text;
        const char* gtin14;  // empty when refused
        GtinProblem problem;
    } cases[] = {
        {"96385074", "00000096385074", GtinProblem::None},          // GTIN-8
        {"036000291452", "00036000291452", GtinProblem::None},      // GTIN-12 (UPC-A)
        {"4006381333931", "04006381333931", GtinProblem::None},     // GTIN-13
        {"9501101530003", "09501101530003", GtinProblem::None},     // check digit 3
        {"10614141000415", "10614141000415", GtinProblem::None},    // GTIN-14
        {"00000000000000", "00000000000000", GtinProblem::None},    // check digit 0
        {"96385075", "", GtinProblem::WrongCheckDigit},
        {"036000291453", "", GtinProblem::WrongCheckDigit},
        {"4006381333932", "", GtinProblem::WrongCheckDigit},
        {"10614141000416", "", GtinProblem::WrongCheckDigit},
        {"", "", GtinProblem::NotAGtin},
        {"1234567", "", GtinProblem::NotAGtin},                     // 7 digits
        {"96385074000", "", GtinProblem::NotAGtin},                 // 11 digits
        {"106141410004150", "", GtinProblem::NotAGtin},             // 15 digits
        {"4006381333A31", "", GtinProblem::NotAGtin},               // a letter
        {" 4006381333931", "", GtinProblem::NotAGtin},              // a space
        {"4006381333931\n", "", GtinProblem::NotAGtin},
        {"4006381-33931", "", GtinProblem::NotAGtin},
        {"\xD9\xA4" "006381333931", "", GtinProblem::NotAGtin},     // Arabic-Indic digit
    };
    // Both fields are compared, so a refused text must also leave gtin14 empty, not a partly
    // padded string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        GtinCheck checked = check_gtin(c.text);
        EXPECT_EQ(checked.problem, c.problem);
        EXPECT_EQ(checked.gtin14, c.gtin14);
    }
}

// An SSCC is the extension, the prefix, the serial zero-padded to 16 minus the prefix length, and
// a check digit. For extension 0, prefix 7891234 and serial 1 that is 0 7891234 000000001, whose
// weighted sum is 61, so the check digit is 9.
TEST(Gs1Sscc, MadeFromItsParts) {
    const struct {
        int extension;
        const char* prefix;
        long long serial;
        const char* sscc;
    } cases[] = {
        {0, "7891234", 1, "078912340000000019"},
        {1, "0614141", 234567890, "106141412345678908"},       // a zero leads the prefix
        {3, "7613032", 110910342, "376130321109103420"},       // check digit 0
        {5, "7891234", 999999999, "578912349999999996"},       // the largest for 7 digits
        {0, "123456", 0, "012345600000000005"},                // shortest prefix, serial 0
        {0, "123456", 9999999999, "012345699999999995"},
        {9, "123456789012", 9999, "912345678901299999"},       // longest prefix: four digits left
    };
    // Each built SSCC must also pass sscc_valid, which ties the builder and the checker to the
    // same check digit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sscc);
        EXPECT_EQ(make_sscc(c.extension, c.prefix, c.serial), c.sscc);
        EXPECT_TRUE(sscc_valid(c.sscc));
    }
}

// The serial reference gets 16 minus the prefix length digits. A 6-digit prefix leaves 10 digits
// (up to 9999999999) and a 12-digit prefix leaves 4 (up to 9999). One past the largest throws
// out_of_range rather than lengthening the SSCC.
TEST(Gs1Sscc, TheSerialReferenceFillsWhatThePrefixLeaves) {
    const struct {
        const char* prefix;
        long long largest;
    } cases[] = {
        {"123456", 9999999999}, {"7891234", 999999999}, {"12345678", 99999999}, {"123456789012", 9999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(max_serial_reference(c.prefix), c.largest);
        EXPECT_EQ(make_sscc(0, c.prefix, c.largest).size(), SSCC_DIGITS);
        EXPECT_THROW(make_sscc(0, c.prefix, c.largest + 1), std::out_of_range);
    }
    // The message is compared in full, so it must name both the serial reference and the prefix
    // along with the allowed range.
    try {
        make_sscc(0, "7891234", 1000000000);
        FAIL() << "a serial reference of ten digits went into nine";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "the serial reference 1000000000 does not fit an SSCC of the company prefix 7891234: "
                                   "it leaves room for 0 to 999999999");
    }
}

// A serial reference below zero is out of range, while an extension outside 0 to 9 or a prefix
// that is not 6 to 12 ASCII digits is an invalid argument; all three functions refuse the same
// prefixes.
TEST(Gs1Sscc, BadPartsAreRefused) {
    EXPECT_THROW(make_sscc(0, "7891234", -1), std::out_of_range);
    EXPECT_THROW(make_sscc(10, "7891234", 1), std::invalid_argument);
    EXPECT_THROW(make_sscc(-1, "7891234", 1), std::invalid_argument);
    for (const char* prefix : {"", "12345", "1234567890123", "78912a4", " 789123", "789 1234", "\xD9\xA4" "23456"}) {
        SCOPED_TRACE(prefix);
        EXPECT_FALSE(is_company_prefix(prefix));
        EXPECT_THROW(make_sscc(0, prefix, 1), std::invalid_argument);
        EXPECT_THROW(max_serial_reference(prefix), std::invalid_argument);
    }
    EXPECT_TRUE(is_company_prefix("000000"));
}

// Only exactly 18 ASCII digits with a matching check digit pass, so the SSCC written with its
// leading (00) application identifier is refused.
TEST(Gs1Sscc, Validity) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"106141412345678908", true},
        {"376130321109103420", true},
        {"000000000000000000", true},
        {"106141412345678907", false},   // check digit
        {"016141412345678908", false},   // two digits swapped
        {"10614141234567890", false},    // 17 digits
        {"1061414123456789080", false},  // 19 digits
        {"00106141412345678908", false}, // with its AI
        {"10614141234567890A", false},
        {" 106141412345678908", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sscc_valid(c.text), c.valid);
    }
    // The check digit catches every single wrong digit.
    const std::string sscc = make_sscc(0, "7891234", 4711);
    // Each digit carries weight 1 or 3, and a change of 1 to 9 times either weight is never a
    // multiple of 10. Any single substituted digit, the check digit included, therefore breaks
    // validity.
    for (std::size_t i = 0; i < sscc.size(); ++i) {
        for (char digit = '0'; digit <= '9'; ++digit) {
            if (digit == sscc[i]) continue;
            std::string typo = sscc;
            typo[i] = digit;
            EXPECT_FALSE(sscc_valid(typo)) << typo;
        }
    }
}

// A GLN is 13 digits checked the same way, so 12 or 14 digits, a letter or an inner space fail.
TEST(Gs1Gln, Validity) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"4012345000009", true},   {"0614141000005", true},   {"4012345000008", false},
        {"401234500000", false},   {"40123450000090", false}, {"401234500000X", false},
        {"4012345 00009", false},  {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gln_valid(c.text), c.valid);
    }
}

// The default length limit is 20, and the second argument raises it. The empty string, a space,
// the characters #, $, @, [, \, ~, `, {, |, ^, a tab and non-ASCII bytes are outside the set.
TEST(Gs1Ai82, CharacterSetAndLength) {
    EXPECT_TRUE(is_ai82_text("L1"));
    EXPECT_TRUE(is_ai82_text("A-Z_a.z/0:9"));
    EXPECT_TRUE(is_ai82_text("!\"%&'()*+,;<=>?"));
    EXPECT_TRUE(is_ai82_text(std::string(20, 'X')));
    EXPECT_FALSE(is_ai82_text(std::string(21, 'X')));
    EXPECT_TRUE(is_ai82_text(std::string(21, 'X'), 21));
    EXPECT_FALSE(is_ai82_text(""));
    for (const char* bad : {"L 1", "L#1", "L$1", "L@1", "L[1", "L\\1", "L~1", "L`1", "L{1", "L|1", "L^1",
                            "L\t1", "\xC3\x89" "1"}) {
        EXPECT_FALSE(is_ai82_text(bad)) << bad;
    }
}

// Every one of 1000 serials must be valid AI 82 text, 16 characters long and unchanged by
// percent_encode. Any repeat among them shrinks the set and fails the test.
TEST(Gs1Serial, UnguessableAndValid) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string serial = make_serial();
        ASSERT_TRUE(is_ai82_text(serial)) << serial;
        // 16 characters of 32 letters: 80 random bits, and no escape needed in an address.
        ASSERT_EQ(serial.size(), 16u);
        ASSERT_EQ(percent_encode(serial), serial);
        seen.insert(serial);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// Kilograms are rounded half up to whole grams on the full decimal tail: 1.2345 gives 1235,
// 1.23449 gives 1234, and 0.0005 gives 1. The result must fit six digits, so 999.9995 (1000000 g)
// is refused. The text must be plain digits with at most one dot and at least one digit.
TEST(Gs1NetGrams, KilogramTextToWholeGrams) {
    const struct {
        const char* kilograms;
        std::optional<long> grams;
    } cases[] = {
        {"1.03", 1030},     {"1.030", 1030},   {"12.5", 12500},    {"0.0005", 1},     {"0.0004999", 0},
        {"0.0015", 2},      {"1.2345", 1235},  {"1.23449", 1234},  {"999.999", 999999}, {"999.9994", 999999},
        {"999.9995", std::nullopt},            {"1000", std::nullopt}, {"7", 7000},   {"007.5", 7500},
        {".5", 500},        {"5.", 5000},      {"0", 0},           {"", std::nullopt}, {".", std::nullopt},
        {"-1", std::nullopt}, {"1,5", std::nullopt}, {"1e3", std::nullopt}, {" 1", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kilograms);
        EXPECT_EQ(net_grams(c.kilograms), c.grams);
    }
}

// The address is the public URL without its trailing slash, then /01/gtin/10/batch/21/serial, then
// 3103 as six-digit grams, 13 as the packed day in YYMMDD, and 15 only when a best-before day is
// set. The element string orders (01), (3103), (15), (10) and leaves the batch unescaped.
TEST(Gs1DigitalLink, AddressForATableOfBatches) {
    const Day packed{2026, 3, 9};
    const struct {
        const char* name;
        const char* public_url;
        LinkData data;
        const char* address;
        const char* elements;
    } cases[] = {
        {"plain batch with shelf life", "https://v.example.com",
         {"09501101530003", "L1", "ABCDEF0123456789", 1030, packed, Day{2027, 1, 1}},
         "https://v.example.com/01/09501101530003/10/L1/21/ABCDEF0123456789?3103=001030&13=260309&15=270101",
         "(01)09501101530003(3103)001030(15)270101(10)L1"},
        {"no 15 without shelf life", "http://127.0.0.1:5000",
         {"09501101530003", "L1", "S1", 12500, packed, std::nullopt},
         "http://127.0.0.1:5000/01/09501101530003/10/L1/21/S1?3103=012500&13=260309",
         "(01)09501101530003(3103)012500(10)L1"},
        {"trailing slash of the public address", "https://v.example.com/t/",
         {"00000096385074", "A", "S", 1, packed, std::nullopt},
         "https://v.example.com/t/01/00000096385074/10/A/21/S?3103=000001&13=260309", "(01)00000096385074(3103)000001(10)A"},
        {"batch characters percent-encoded", "https://v.example.com",
         {"09501101530003", "A/B C%?#&=+", "S", 999999, packed, Day{2030, 12, 31}},
         "https://v.example.com/01/09501101530003/10/A%2FB%20C%25%3F%23%26%3D%2B/21/S?3103=999999&13=260309&15=301231",
         "(01)09501101530003(3103)999999(15)301231(10)A/B C%?#&=+"},
        {"unreserved characters stay", "https://v.example.com",
         {"09501101530003", "a-b.c_d~", "S", 0, Day{2000, 1, 1}, std::nullopt},
         "https://v.example.com/01/09501101530003/10/a-b.c_d~/21/S?3103=000000&13=000101",
         "(01)09501101530003(3103)000000(10)a-b.c_d~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(digital_link_address(c.public_url, c.data), c.address);
        EXPECT_EQ(element_string(c.data), c.elements);
    }
}

// net_grams rounds 0.0005 kg up to 1 g, and the address writes it as 3103=000001, not as zero.
TEST(Gs1DigitalLink, HalfAGramRoundsUpIntoTheAddress) {
    auto grams = net_grams("0.0005");
    ASSERT_TRUE(grams);
    LinkData data{"09501101530003", "L1", "S", *grams, Day{2026, 3, 9}, std::nullopt};
    EXPECT_EQ(digital_link_address("http://h", data), "http://h/01/09501101530003/10/L1/21/S?3103=000001&13=260309");
}

// The strict form is exactly /01/gtin/10/batch/21/serial. A GTIN of 8, 12 or 13 digits is padded
// to 14, and percent escapes are decoded with either case of hex. Each decoded value must still be
// AI 82 text of at most 20 characters, so %23 (a '#') and %00 are refused.
TEST(Gs1DigitalLink, ParsePath) {
    const struct {
        const char* path;
        std::optional<LinkPath> keys;
    } cases[] = {
        {"/01/09501101530003/10/L1/21/S1", LinkPath{"09501101530003", "L1", "S1"}},
        {"/01/9501101530003/10/L1/21/S1", LinkPath{"09501101530003", "L1", "S1"}},     // GTIN-13 padded
        {"/01/96385074/10/L1/21/S1", LinkPath{"00000096385074", "L1", "S1"}},          // GTIN-8
        {"/01/036000291452/10/L1/21/S1", LinkPath{"00036000291452", "L1", "S1"}},      // GTIN-12
        {"/01/09501101530003/10/A%2FB%3CC%25/21/S%3f1", LinkPath{"09501101530003", "A/B<C%", "S?1"}},
        {"/01/09501101530004/10/L1/21/S1", std::nullopt},  // wrong check digit
        {"/01/0950110153000/10/L1/21/S1", std::nullopt},   // 13 digits, wrong check
        {"/01/09501101530003/10/L1/21/S1/", std::nullopt},
        {"/01/09501101530003/10/L1/21/", std::nullopt},
        {"/01/09501101530003/10//21/S1", std::nullopt},
        {"/01/09501101530003/10/L1", std::nullopt},
        {"/01/09501101530003/21/S1/10/L1", std::nullopt},
        {"01/09501101530003/10/L1/21/S1", std::nullopt},
        {"/01/09501101530003/10/L1/21/S1/x/y", std::nullopt},
        {"/01/09501101530003/10/L%2/21/S1", std::nullopt},  // broken escape
        {"/01/09501101530003/10/L%zz/21/S1", std::nullopt},
        {"/01/09501101530003/10/L%00/21/S1", std::nullopt},  // a control character
        {"/01/09501101530003/10/L%231/21/S1", std::nullopt},  // '#' is not in the set
        {"/01/09501101530003/10/" "ABCDEFGHIJKLMNOPQRSTU" "/21/S1", std::nullopt},  // 21 characters
        {"/request/abc", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto keys = parse_digital_link_path(c.path);
        ASSERT_EQ(keys.has_value(), c.keys.has_value());
        if (keys) {
            EXPECT_EQ(keys->gtin14, c.keys->gtin14);
            EXPECT_EQ(keys->batch, c.keys->batch);
            EXPECT_EQ(keys->serial, c.keys->serial);
        }
    }
}

// The keys may follow any leading path, and (10) may be left out, in which case the batch comes
// back empty. Any other qualifier, the keys in another order, or a trailing slash is refused.
TEST(Gs1DigitalLink, KeysAtTheEndOfAnyPath) {
    const struct {
        const char* path;
        std::optional<LinkPath> keys;
    } cases[] = {
        {"/01/09501101530003/10/L1/21/S1", LinkPath{"09501101530003", "L1", "S1"}},
        {"/scan/t/01/09501101530003/10/L1/21/S1", LinkPath{"09501101530003", "L1", "S1"}},
        {"/01/09501101530003/21/S1", LinkPath{"09501101530003", "", "S1"}},            // no (10)
        {"/scan/01/9501101530003/21/S%2F1", LinkPath{"09501101530003", "", "S/1"}},
        {"/01/09501101530003/10/A%2FB/21/S1", LinkPath{"09501101530003", "A/B", "S1"}},
        {"/01/09501101530004/21/S1", std::nullopt},       // wrong check digit
        {"/01/09501101530003/10//21/S1", std::nullopt},
        {"/01/09501101530003/21/", std::nullopt},
        {"/01/09501101530003/21/S1/", std::nullopt},
        {"/01/09501101530003", std::nullopt},
        {"/01/", std::nullopt},
        {"/01/09501101530003/10/L1", std::nullopt},
        {"/21/S1/01/09501101530003", std::nullopt},
        {"/01/09501101530003/22/V/10/L1/21/S1", std::nullopt},  // a qualifier no label of ours has
        {"/01/09501101530003/21/S%zz", std::nullopt},
        {"/01/09501101530003/21/" "ABCDEFGHIJKLMNOPQRSTU", std::nullopt},
        {"01/09501101530003/21/S1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto keys = parse_digital_link_keys(c.path);
        ASSERT_EQ(keys.has_value(), c.keys.has_value());
        if (keys) {
            EXPECT_EQ(keys->gtin14, c.keys->gtin14);
            EXPECT_EQ(keys->batch, c.keys->batch);
            EXPECT_EQ(keys->serial, c.keys->serial);
        }
    }
}

// An empty public URL makes the address start at /01. The query is cut off at '?' because the
// strict parser takes only the path, so batches that need escaping must decode back unchanged.
TEST(Gs1DigitalLink, BuiltAddressParsesBack) {
    for (const char* batch : {"L1", "A/B<C%", "(x)*+,;<=>?_", "\"'!&"}) {
        LinkData data{"09501101530003", batch, make_serial(), 1030, Day{2026, 3, 9}, std::nullopt};
        std::string address = digital_link_address("", data);
        auto keys = parse_digital_link_path(address.substr(0, address.find('?')));
        ASSERT_TRUE(keys) << address;
        EXPECT_EQ(keys->batch, batch);
        EXPECT_EQ(keys->serial, data.serial);
    }
}

}  // namespace
}  // namespace tarnvik::gs1
