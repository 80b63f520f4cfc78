/*
 * Drives every scale protocol parser through tables of raw bytes and the readings each must yield,
 * and also checks the protocol registry, the English error texts and kilogram formatting. Each
 * ProtocolCases table names a protocol for make_protocol and lists Cases. The parameterised Frames
 * test feeds every case whole, one byte at a time and split in two at each position. A parser must
 * therefore keep an unfinished frame between feed calls and give the same readings however the
 * bytes arrive. Helpers build frames for the framed protocols, set high parity bits and compute
 * the toledo-continuous checksum that the tables and a separate test rely on.
 */
#include "station/scale/protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnvik::scale {

// GoogleTest finds this overload by argument-dependent lookup and uses it to print Readings in
// failure messages; an error reading shows its English text with fixed placeholders for port and
// detail, and a weight shows its kilograms and whether it was moving.
void PrintTo(const Reading& r, std::ostream* os) {
    if (r.error) *os << "\"" << english_text(*r.error, "<port>", "<detail>") << "\"";
    else *os << r.kilograms << " kg" << (r.stable ? "" : " moving");
}

namespace {

// Kilograms in one pound; pound cases expect the value in pounds times this factor, e.g. 2.5 lb
// gives 1.133980925 kg.
constexpr double kPound = 0.45359237;
// Start-of-text byte that opens frames in both Toledo protocols.
const std::string kStx = "\x02";

// Builders for expected readings: a stable weight, a moving weight, or an error with no weight.
Reading at_rest(double kilograms) { return Reading::weight(kilograms, true); }
Reading moving(double kilograms) { return Reading::weight(kilograms, false); }
Reading failure(ScaleError e) { return Reading::failure(e); }

// One table row: a label for SCOPED_TRACE, the bytes as they come from the scale, and the readings
// expected from them in order; an empty list means the bytes must yield nothing yet.
struct Case {
    const char* what;
    std::string bytes;
    std::vector<Reading> expected;
};

struct ProtocolCases {
    const char* protocol;
    std::vector<Case> cases;
};

// Feeds a fresh parser consecutive chunks of piece bytes, the last one possibly shorter, and
// collects what each feed returns; with piece larger than the input this is a single feed, and
// with empty input feed is never called.
std::vector<Reading> feed_in_pieces(std::string_view protocol, std::string_view bytes, std::size_t piece) {
    auto parser = make_protocol(protocol);
    std::vector<Reading> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        for (const auto& r : parser->feed(bytes.substr(at, piece))) out.push_back(r);
    }
    return out;
}

// Feeds a fresh parser exactly twice, the bytes before split and the rest, so a frame cut at split
// must be carried over inside the parser.
std::vector<Reading> feed_split_at(std::string_view protocol, std::string_view bytes, std::size_t split) {
    auto parser = make_protocol(protocol);
    auto out = parser->feed(bytes.substr(0, split));
    for (const auto& r : parser->feed(bytes.substr(split))) out.push_back(r);
    return out;
}

// Compares readings field by field, with how naming the feeding mode in every message; a failed
// size check returns only from this helper, so the calling loop goes on with the next mode or
// case.
void expect_readings(const std::vector<Reading>& got, const std::vector<Reading>& expected, const std::string& how) {
    ASSERT_EQ(got.size(), expected.size()) << how << ": " << testing::PrintToString(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].error, expected[i].error) << how << ", answer " << i;
        EXPECT_EQ(got[i].stable, expected[i].stable) << how << ", answer " << i;
        EXPECT_DOUBLE_EQ(got[i].kilograms, expected[i].kilograms) << how << ", answer " << i;
    }
}

// -- mt-sics -------------------------------------------------------------------------------------

ProtocolCases mt_sics() {
    // Replies are lines ending in CR LF; the cases cover three units, stable and moving weights,
    // status and error replies, malformed values, noise, two replies in one read and an over-long
    // line after which the next line must still be read.
    return {"mt-sics",
            {
                {"kilograms", "S S      1.250 kg\r\n", {at_rest(1.25)}},
                {"grams", "S S     1250.0 g\r\n", {at_rest(1.25)}},
                {"pounds", "S S      2.500 lb\r\n", {at_rest(2.5 * kPound)}},
                {"below zero", "S S     -0.005 kg\r\n", {at_rest(-0.005)}},
                {"in motion (immediate request)", "S D      1.100 kg\r\n", {moving(1.1)}},
                {"busy", "S I\r\n", {failure(ScaleError::Busy)}},
                {"overload", "S +\r\n", {failure(ScaleError::Overload)}},
                {"underload", "S -\r\n", {failure(ScaleError::Underload)}},
                {"syntax error", "ES\r\n", {failure(ScaleError::SyntaxError)}},
                {"logic error", "EL\r\n", {failure(ScaleError::LogicError)}},
                {"transmission error", "ET\r\n", {failure(ScaleError::TransmissionError)}},
                {"unknown unit", "S S      1.250 oz\r\n", {failure(ScaleError::UnknownUnit)}},
                {"bad number", "S S      1.2.5 kg\r\n", {failure(ScaleError::Malformed)}},
                {"unit run into the value", "S S      1.250kg\r\n", {failure(ScaleError::Malformed)}},
                {"empty reply", "\r\n", {failure(ScaleError::Malformed)}},
                {"nothing", "", {}},
                {"unfinished line", "S S      1.250 kg", {}},
                {"noise bytes before", std::string("\x00\xff\x13", 3) + "S S      1.250 kg\r\n", {at_rest(1.25)}},
                {"noise line before", "#!x\r\nS S      1.250 kg\r\n", {failure(ScaleError::Malformed), at_rest(1.25)}},
                {"two answers in one read", "S D      1.100 kg\r\nS S      1.250 kg\r\n", {moving(1.1), at_rest(1.25)}},
                {"line too long, then a good one", "S S " + std::string(40, '1') + " kg\r\nS S      1.250 kg\r\n",
                 {failure(ScaleError::FrameTooLong), at_rest(1.25)}},
            }};
}

// -- toledo-8217 ---------------------------------------------------------------------------------

std::string with_parity_bits(std::string s) {
    // Sets the top bit of every byte, as a seven-bit line with a parity bit may deliver them; the
    // parser must drop that bit before reading the frame.
    for (char& c : s) c = static_cast<char>(c | 0x80);
    return s;
}

ProtocolCases toledo_8217() {
    // A well-formed frame with no unit, reused for the parity, noise and resync cases; it must
    // read as 1.25 kg.
    const std::string good = kStx + "01.250\r";
    // After '?' the next byte is a status byte even when it equals CR or STX, so the parser must
    // neither end nor restart the frame on it; when motion and capacity are both reported motion
    // wins, and a status with no reason is malformed. An STX inside a broken frame starts a new
    // frame and the broken one is dropped without a reading.
    return {"toledo-8217",
            {
                {"kilograms by default", good, {at_rest(1.25)}},
                {"kilograms named", kStx + "12.345kg\r", {at_rest(12.345)}},
                {"grams", kStx + "1250 g\r", {at_rest(1.25)}},
                {"pounds", kStx + "  2.50LB\r", {at_rest(2.5 * kPound)}},
                {"motion", kStx + "?\x21\r", {failure(ScaleError::NotStable)}},
                {"over capacity", kStx + "?\x22\r", {failure(ScaleError::Overload)}},
                {"under zero", kStx + "?\x24\r", {failure(ScaleError::Underload)}},
                {"outside zero capture", kStx + "?\x28\r", {failure(ScaleError::ZeroError)}},
                {"motion wins over capacity", kStx + "?\x23\r", {failure(ScaleError::NotStable)}},
                {"status byte that reads as CR", kStx + "?\r\r", {failure(ScaleError::NotStable)}},
                {"status byte that reads as STX", kStx + "?\x02\r", {failure(ScaleError::Overload)}},
                {"status without a reason", kStx + "?\x20\r", {failure(ScaleError::Malformed)}},
                {"parity bit on every byte", with_parity_bits(good), {at_rest(1.25)}},
                {"unknown unit", kStx + "1.250oz\r", {failure(ScaleError::UnknownUnit)}},
                {"bad number", kStx + "1.2.50\r", {failure(ScaleError::Malformed)}},
                {"empty reply", kStx + "\r", {failure(ScaleError::Malformed)}},
                {"nothing", "", {}},
                {"noise before", "xyz\r" + good, {at_rest(1.25)}},
                {"resync on STX after a broken frame", kStx + "12" + good, {at_rest(1.25)}},
                {"frame too long, then a good one", kStx + "123456789012\r" + good,
                 {failure(ScaleError::FrameTooLong), at_rest(1.25)}},
            }};
}

// -- sma -----------------------------------------------------------------------------------------

std::string sma_frame(char status, char motion, const std::string& weight, const std::string& unit, char mode = 'G') {
    // Builds an SMA reply: LF, status, '1', mode, motion flag, a space, the weight field, the unit
    // field and CR; callers pad the weight to ten characters and the unit to three themselves.
    return std::string("\n") + status + '1' + mode + motion + ' ' + weight + unit + "\r";
}

// Overload and underload frames carry filler instead of digits, so the status decides before the
// number is read; the bare LF '?' CR reply is a command error, a frame shorter than the fixed
// layout is malformed, and a new LF restarts a broken frame.
ProtocolCases sma() {
    const std::string good = sma_frame(' ', ' ', "     1.250", "kg ");
    return {"sma",
            {
                {"kilograms", good, {at_rest(1.25)}},
                {"grams", sma_frame(' ', ' ', "    1250.0", "g  "), {at_rest(1.25)}},
                {"pounds", sma_frame(' ', ' ', "     2.500", "lb "), {at_rest(2.5 * kPound)}},
                {"net weight", sma_frame(' ', ' ', "     1.250", "kg ", 'N'), {at_rest(1.25)}},
                {"centre of zero", sma_frame('Z', ' ', "     0.000", "kg "), {at_rest(0)}},
                {"negative", sma_frame(' ', ' ', "    -0.250", "kg "), {at_rest(-0.25)}},
                {"in motion", sma_frame(' ', 'M', "     1.100", "kg "), {moving(1.1)}},
                {"overload", sma_frame('O', ' ', "----------", "kg "), {failure(ScaleError::Overload)}},
                {"underload", sma_frame('U', ' ', "__________", "kg "), {failure(ScaleError::Underload)}},
                {"zero error", sma_frame('E', ' ', "     0.000", "kg "), {failure(ScaleError::ZeroError)}},
                {"initial zero error", sma_frame('I', ' ', "     0.000", "kg "), {failure(ScaleError::ZeroError)}},
                {"tare error", sma_frame('T', ' ', "     1.250", "kg "), {failure(ScaleError::TareError)}},
                {"command not known", "\n?\r", {failure(ScaleError::SyntaxError)}},
                {"unknown status", sma_frame('Q', ' ', "     1.250", "kg "), {failure(ScaleError::Malformed)}},
                {"unknown unit", sma_frame(' ', ' ', "     1.250", "oz "), {failure(ScaleError::UnknownUnit)}},
                {"bad number", sma_frame(' ', ' ', "     1.2x0", "kg "), {failure(ScaleError::Malformed)}},
                {"short frame", "\n 1G      1.25kg\r", {failure(ScaleError::Malformed)}},
                {"empty reply", "\n\r", {failure(ScaleError::Malformed)}},
                {"nothing", "", {}},
                {"noise before", "abc\r" + good, {at_rest(1.25)}},
                {"resync on LF after a broken frame", "\n 1G" + good, {at_rest(1.25)}},
                {"frame too long, then a good one", "\n" + std::string(30, '1') + "\r" + good,
                 {failure(ScaleError::FrameTooLong), at_rest(1.25)}},
            }};
}

// -- toledo-continuous ---------------------------------------------------------------------------

// Status A: point position in the low three bits. Status B: 0x02 negative, 0x04 out of range,
// 0x08 motion, 0x10 kg, 0x40 not zeroed. Status C: unit in the low three bits.
std::string tc_frame(char a, char b, char c, const std::string& weight, const std::string& tare = "000000") {
    // Joins STX, the three status bytes, a six-digit weight, a six-digit tare and CR, with no
    // checksum; checked adds one. As status B, '0' (0x30) holds the kg bit 0x10 plus 0x20, '8'
    // (0x38) adds motion and '2' (0x32) adds negative.
    return kStx + a + b + c + weight + tare + "\r";
}

// Sums the bytes and returns the seven-bit value that brings the total to a multiple of 128: a sum
// whose low seven bits are 0x05 gives 0x7B, and 0x05 + 0x7B = 0x80; a sum already a multiple of
// 128 gives 0.
char checksum_of(const std::string& frame) {
    unsigned sum = 0;
    for (char ch : frame) sum += static_cast<unsigned char>(ch);
    return static_cast<char>((0x80 - (sum & 0x7F)) & 0x7F);
}

std::string checked(const std::string& frame) { return frame + checksum_of(frame); }

ProtocolCases toledo_continuous() {
    // Status A '%' is 0x25, that is bit 0x20 plus point position 5 in the low three bits.
    const std::string good = tc_frame('%', '0', ' ', "001250");  // XXX.XXX kg
    const std::string other = tc_frame('%', '0', ' ', "002000");
    // Its checksum happens to be STX.
    const std::string stx_sum = tc_frame('%', '0', ' ', "001250", "999995");
    // Flipping the lowest bit of the checksum byte leaves the total one away from a multiple of
    // 128.
    std::string bad_sum = checked(good);
    bad_sum.back() = static_cast<char>(bad_sum.back() ^ 0x01);
    // Without a checksum a frame is complete only when the next STX arrives, because the byte
    // after CR could be a checksum; hence most cases append kStx and a lone frame yields nothing.
    // Among checksummed frames, a checksum byte equal to STX must still be taken as a checksum.
    return {"toledo-continuous",
            {
                {"kilograms, next frame begins", good + kStx, {at_rest(1.25)}},
                {"grams", tc_frame('"', '0', '!', "001250") + kStx, {at_rest(1.25)}},
                {"pounds", tc_frame('$', ' ', ' ', "000250") + kStx, {at_rest(2.5 * kPound)}},
                {"hundreds", tc_frame(' ', '0', ' ', "000012") + kStx, {at_rest(1200)}},
                {"five decimals", tc_frame('\'', '0', ' ', "125000") + kStx, {at_rest(1.25)}},
                {"negative", tc_frame('%', '2', ' ', "000250") + kStx, {at_rest(-0.25)}},
                {"leading zeros blank", tc_frame('%', '0', ' ', "  1250") + kStx, {at_rest(1.25)}},
                {"in motion", tc_frame('%', '8', ' ', "001100") + kStx, {moving(1.1)}},
                {"over capacity", tc_frame('%', '4', ' ', "999999") + kStx, {failure(ScaleError::Overload)}},
                {"under zero", tc_frame('%', '6', ' ', "000000") + kStx, {failure(ScaleError::Underload)}},
                {"not zeroed", tc_frame('%', 'p', ' ', "000000") + kStx, {failure(ScaleError::ZeroError)}},
                {"ounces", tc_frame('%', '0', '#', "001250") + kStx, {failure(ScaleError::UnknownUnit)}},
                {"letter among the digits", tc_frame('%', '0', ' ', "0012x0") + kStx, {failure(ScaleError::Malformed)}},
                {"status word without bit 5", tc_frame('\x05', '0', ' ', "001250") + kStx,
                 {failure(ScaleError::Malformed)}},
                {"checksum good", checked(good), {at_rest(1.25)}},
                {"checksum bad", bad_sum, {failure(ScaleError::BadChecksum)}},
                {"frames with checksums", checked(good) + checked(other), {at_rest(1.25), at_rest(2)}},
                {"frames without", good + other + kStx, {at_rest(1.25), at_rest(2)}},
                {"checksum equal to STX among checksummed frames",
                 checked(good) + checked(stx_sum) + checked(other), {at_rest(1.25), at_rest(1.25), at_rest(2)}},
                {"parity bit on every byte", with_parity_bits(checked(good)), {at_rest(1.25)}},
                {"last frame waits for the byte after it", good, {}},
                {"nothing", "", {}},
                {"noise before", "\x13\x7fxx\r" + good + kStx, {at_rest(1.25)}},
                {"resync on STX after a broken frame", kStx + "%0 0012" + good + kStx, {at_rest(1.25)}},
                {"frame too long, then a good one", kStx + "%0 0012500000000000\r" + good + kStx,
                 {failure(ScaleError::FrameTooLong), at_rest(1.25)}},
                {"frame too short", kStx + "%0 00125\r", {failure(ScaleError::Malformed)}},
                {"empty reply", kStx + "\r", {failure(ScaleError::Malformed)}},
            }};
}

// -- the tables, fed whole, byte by byte and split at every place --------------------------------

class Frames : public testing::TestWithParam<ProtocolCases> {};

// Each case runs on fresh parsers in three ways: one feed, one byte per feed, and every split into
// two non-empty pieces; an input shorter than two bytes has no split to try.
TEST_P(Frames, ReadTheSameHoweverTheBytesArrive) {
    const auto& table = GetParam();
    for (const auto& c : table.cases) {
        SCOPED_TRACE(c.what);
        expect_readings(feed_in_pieces(table.protocol, c.bytes, c.bytes.size() + 1), c.expected, "whole");
        expect_readings(feed_in_pieces(table.protocol, c.bytes, 1), c.expected, "byte by byte");
        for (std::size_t split = 1; split < c.bytes.size(); ++split) {
            expect_readings(feed_split_at(table.protocol, c.bytes, split), c.expected,
                            "split at " + std::to_string(split));
        }
    }
}

// The name generator strips hyphens because GoogleTest accepts only letters, digits and
// underscores in parameter names.
INSTANTIATE_TEST_SUITE_P(Protocols, Frames,
                         testing::Values(mt_sics(), toledo_8217(), sma(), toledo_continuous()),
                         [](const auto& info) {
                             std::string name = info.param.protocol;
                             std::erase(name, '-');
                             return name;
                         });

// For each protocol, feeds the start of a frame, calls reset, then feeds the rest of that frame
// followed by a whole one: only the whole one may be read, so reset must drop the buffered bytes
// and the leftover tail must not pass as a frame.
TEST(Reset, ForgetsTheUnfinishedFrameAndKeepsWhatWasLearned) {
    const std::string tc_good = tc_frame('%', '0', ' ', "001250");
    const struct {
        const char* protocol;
        std::string before;
        std::string after;
        std::vector<Reading> expected_after;
    } cases[] = {
        {"mt-sics", "S S      1.2", "S S      1.250 kg\r\n", {at_rest(1.25)}},
        {"toledo-8217", kStx + "01.2", "50\r" + kStx + "01.250\r", {at_rest(1.25)}},
        {"sma", "\n 1G  ", "   1.250kg \r" + sma_frame(' ', ' ', "     1.250", "kg "), {at_rest(1.25)}},
        // Frames were seen to come without checksums, so the next is read at its CR.
        {"toledo-continuous", tc_good + kStx + "%0 0012", "50000000\r" + tc_good, {at_rest(1.25)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        auto parser = make_protocol(c.protocol);
        // Readings from before the reset are not checked; only those from the feed after it are.
        parser->feed(c.before);
        parser->reset();
        expect_readings(parser->feed(c.after), c.expected_after, "after reset");
    }
}

// Backs the toledo-continuous case that needs a frame whose checksum byte is STX; if tc_frame or
// checksum_of changes, this test shows why that case broke.
TEST(ChecksumEqualToStx, IsWhatTheTableAssumes) {
    EXPECT_EQ(checksum_of(tc_frame('%', '0', ' ', "001250", "999995")), '\x02');
}

// Pairs every registered name with the bytes its parser sends to ask for a weight; the size check
// ties the list to kProtocols so a new protocol needs an entry here. toledo-continuous sends
// nothing.
TEST(Protocols, EachNameMakesAParserThatAsksAsItsScalesExpect) {
    const struct {
        const char* name;
        const char* request;
    } cases[] = {{"mt-sics", "S\r\n"}, {"toledo-8217", "W"}, {"sma", "\nW\r"}, {"toledo-continuous", ""}};
    ASSERT_EQ(std::size(cases), kProtocols.size());
    for (const auto& c : cases) {
        ASSERT_NE(find_protocol(c.name), nullptr) << c.name;
        const auto parser = make_protocol(c.name);
        ASSERT_NE(parser, nullptr) << c.name;
        EXPECT_EQ(parser->request(), c.request) << c.name;
    }
    // Lookup is exact and case-sensitive: an empty name, a differently cased name and partial
    // names give null from both functions.
    for (const char* name : {"", "MT-SICS", "sics", "toledo"}) {
        EXPECT_EQ(make_protocol(name), nullptr) << name;
        EXPECT_EQ(find_protocol(name), nullptr) << name;
    }
}

// Texts that mention the port or the system detail insert the given arguments; the others ignore
// them.
TEST(EnglishText, NamesThePortAndTheReason) {
    const struct {
        ScaleError error;
        const char* text;
    } cases[] = {
        {ScaleError::NoAnswer, "The scale did not answer on /dev/ttyUSB0."},
        {ScaleError::CannotOpen, "The scale port /dev/ttyUSB0 could not be opened: Permission denied."},
        {ScaleError::NotStable, "The weight is not stable."},
        {ScaleError::Overload, "The scale is overloaded."},
        {ScaleError::Underload, "The weight is below zero."},
        {ScaleError::SyntaxError, "The scale reported a command error."},
    };
    for (const auto& c : cases) EXPECT_EQ(english_text(c.error, "/dev/ttyUSB0", "Permission denied"), c.text);
}

TEST(FormatKilograms, AtMostThreeDecimalsAndNoTrailingZeros) {
    const struct {
        double kilograms;
        const char* text;
    } cases[] = {
        {1.25, "1.25"},   {2.0, "2"},         {0.005, "0.005"}, {12.3456, "12.346"}, {0.0004, "0"},
        {-0.0004, "0"},   {-1.5, "-1.5"},     {1000.0, "1000"}, {2.5 * kPound, "1.134"},
        {0.1 + 0.2, "0.3"}, {149400.0, "149400"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_kilograms(c.kilograms), c.text) << c.kilograms;
}

}  // namespace
}  // namespace tarnvik::scale
