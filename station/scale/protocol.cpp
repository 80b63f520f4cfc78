/*
 * Holds the text helpers that the scale protocol parsers share, and looks protocols up by name.
 * Readings are checked strictly as plain decimals, and units are converted to kilograms.
 * find_protocol returns a protocol's line settings from kProtocols. make_protocol builds a new
 * parser for a name, so no two callers share a parser's frame state.
 */
#include "station/scale/protocol.h"

#include "station/scale/frame_parts.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tarnvik::scale {

namespace detail {

namespace {

// Only spaces are trimmed; a tab or other character is left in place and later rejects the text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // The four-iterator form of std::equal is false when the lengths differ, so "kgs" does not
    // match "kg".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    text = trim(text);
    bool negative = false;
    // Spaces are allowed between the sign and the digits: "  - 12.50 " becomes 12.50 and then
    // -12.5.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text = trim(text.substr(1));
    }
    int digits = 0;
    int points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.') ++points;
        else return std::nullopt;
    }
    // Letters, exponents and a second point are rejected before from_chars runs, so "1e3" or
    // "1.2.3" never count as weights.
    if (digits == 0 || points > 1) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects any characters that from_chars did not consume, and ec catches values
    // out of range.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> to_kilograms(double value, std::string_view unit) {
    unit = trim(unit);
    if (equals_ignoring_case(unit, "kg")) return value;
    if (equals_ignoring_case(unit, "g")) return value / 1000;
    if (equals_ignoring_case(unit, "lb")) return value * 0.45359237;
    return std::nullopt;
}

}  // namespace detail

// A linear, case-sensitive match; the pointer is into the static table and stays valid for the
// whole program.
const ProtocolDefaults* find_protocol(std::string_view name) {
    for (const auto& p : kProtocols) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

std::unique_ptr<Protocol> make_protocol(std::string_view name) {
    if (name == "mt-sics") return detail::make_mt_sics();
    if (name == "toledo-8217") return detail::make_toledo_8217();
    if (name == "sma") return detail::make_sma();
    if (name == "toledo-continuous") return detail::make_toledo_continuous();
    return nullptr;
}

}  // namespace tarnvik::scale
