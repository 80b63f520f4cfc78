/*
 * Checks the label module's text helpers against tables of inputs and expected outputs: removing
 * characters from file names, Unicode upper-casing, truncating by characters rather than bytes,
 * splitting at white space, and UTF-8 decoding that replaces malformed bytes.
 */
#include "common/label/label.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnvik::label {
namespace {

// Raw C strings, so each failing row can print its input next to the helper's output.
struct TextCase {
    const char* input;
    const char* expected;
};

// The nine removed characters are exactly those in the second row. Trimming runs after removal, so
// spaces left at the ends by removed characters are dropped too. A name made only of removed
// characters comes back empty, like empty input.
TEST(SafeFilename, RemovesTheNineCharactersThenTrims) {
    const TextCase cases[] = {
        {"3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348", "3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348"},
        {"a\\b/c:d*e?f\"g<h>i|j", "abcdefghij"},
        {"  lote 7  ", "lote 7"},
        {"\t\n lote\r\n", "lote"},
        {" / lote : ", "lote"},  // trimmed after the removal, so freed spaces go too
        {"açúcar/mascavo", "açúcarmascavo"},
        {"\\/:*?\"<>|", ""},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(safe_filename(c.input), c.expected) << "input: " << c.input;
    }
}

// The sharp s row expects two letters for one, so the mapping may lengthen the string rather than
// map byte for byte.
TEST(UpperCase, UsesFullUnicodeCaseMapping) {
    const TextCase cases[] = {
        {"açúcar mascavo", "AÇÚCAR MASCAVO"},
        {"straße", "STRASSE"},
        {"feijão-fradinho 2kg", "FEIJÃO-FRADINHO 2KG"},
        {"ÉGUA", "ÉGUA"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(upper_case(c.input), c.expected) << "input: " << c.input;
    }
}

// Each ç takes two bytes, so twenty characters are forty bytes, and a byte count of 20 would cut
// one in half. Input shorter than the limit comes back whole.
TEST(FirstCharacters, CountsCharactersNotBytes) {
    EXPECT_EQ(first_characters("3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348", 20), "3f2b8c1e-7a4d-4e9b-b");
    EXPECT_EQ(first_characters("çççççççççççççççççççççç", 20), "çççççççççççççççççççç");
    EXPECT_EQ(first_characters("abc", 20), "abc");
}

TEST(SplitWords, SplitsAtRunsOfWhiteSpace) {
    EXPECT_EQ(split_words("  Kestrovan \t Alimentos\n Ltda  "),
              (std::vector<std::string>{"Kestrovan", "Alimentos", "Ltda"}));
    EXPECT_TRUE(split_words(" \t\n ").empty());
    EXPECT_TRUE(split_words("").empty());
}

// Each byte of a cut-short or overlong sequence becomes its own replacement character, so two bad
// bytes give two. A valid four-byte sequence decodes to a single code point above the 16-bit
// range.
TEST(DecodeUtf8, MalformedBytesBecomeReplacementCharacters) {
    EXPECT_EQ(decode_utf8("a\xC3\xA7"), U"aç");
    EXPECT_EQ(decode_utf8("a\xFF" "b"), U"a\uFFFD" "b");
    EXPECT_EQ(decode_utf8("\xE2\x82"), U"\uFFFD\uFFFD");    // cut short
    EXPECT_EQ(decode_utf8("\xC0\xAF"), U"\uFFFD\uFFFD");    // overlong slash
    EXPECT_EQ(decode_utf8("\xF0\x9F\x94\x97"), U"\U0001F517");
}

}  // namespace
}  // namespace tarnvik::label
