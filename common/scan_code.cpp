/*
 * Sorts one scanned or typed text into a pallet's SSCC, a box's request token, a box's GTIN and
 * serial, or nothing (an empty ScanCode). read_scan_code trims blanks and then tries, in this
 * order: a ]C1-prefixed element string, a text of digits, a bare UUID, and finally an http or
 * https address, after an optional ]Q1 prefix. read_address reads that address's path. The checks
 * on digits and on Digital Link keys are left to gs1.
 */
#include "common/scan_code.h"

#include "common/gs1.h"
#include "common/utf8.h"

#include <algorithm>
#include <vector>

namespace tarnvik {

namespace {

// The width of requests.qr_token: a longer text is no box's token.
constexpr std::size_t TOKEN_MAX_CHARACTERS = 36;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// An all-blank text trims to empty, which no later branch accepts.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

// The station writes its tokens in lower case; a scanner with Caps Lock on does not.
std::string token_as_stored(std::string_view token) {
    std::string stored(token);
    // Only a UUID is lower-cased, and only its letters A to F; a token from a request address
    // keeps its case.
    if (is_uuid(token))
        std::transform(stored.begin(), stored.end(), stored.begin(),
                       [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
    return stored;
}

// The prefix must be given in lower case; only the text is folded.
bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

ScanCode pallet(std::string_view digits) {
    if (!gs1::sscc_valid(digits)) return {};
    ScanCode code;
    code.kind = ScanKind::Pallet;
    code.sscc = std::string(digits);
    return code;
}

ScanCode box_token(std::string_view token) {
    ScanCode code;
    code.kind = ScanKind::BoxToken;
    code.token = token_as_stored(token);
    return code;
}

// The path of an http:// or https:// address, without its query or fragment; nothing for
// any other text.
std::optional<std::string_view> address_path(std::string_view text) {
    std::size_t scheme = 0;
    if (starts_with_ascii_case(text, "https://"))
        scheme = 8;
    else if (starts_with_ascii_case(text, "http://"))
        scheme = 7;
    else
        return std::nullopt;
    // An address has no blanks or control characters; what does is no scan of a label.
    if (std::any_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7F;
        }))
        return std::nullopt;
    const std::string_view rest = text.substr(scheme);
    // The host ends at the first /, ? or #; a text with none of them is all host and gives an
    // empty path.
    const std::size_t host_end = std::min(rest.find_first_of("/?#"), rest.size());
    // An empty host, as in three slashes after the scheme, is not an address.
    if (host_end == 0) return std::nullopt;
    const std::string_view after_host = rest.substr(host_end);
    // Example: host h followed by /00/123?x=1 gives /00/123.
    return after_host.substr(0, after_host.find_first_of("?#"));
}

ScanCode read_address(std::string_view path) {
    const auto last_slash = path.rfind('/');
    // A slash at position 0 leaves no segment for a key, so such a path goes straight to the
    // Digital Link reading.
    if (last_slash != std::string_view::npos && last_slash > 0) {
        const std::string_view value = path.substr(last_slash + 1);
        const std::string_view before = path.substr(0, last_slash);
        // With no earlier slash, rfind gives npos and npos + 1 is 0, so the key is all of before.
        const std::string_view key = before.substr(before.rfind('/') + 1);
        // A 00 key settles the result: a value with non-digits gives nothing, without a Digital
        // Link attempt.
        if (key == "00") return all_digits(value) ? pallet(value) : ScanCode{};
        if (key == "request") {
            const auto token = gs1::percent_decode(value);
            // The decoded token must be non-empty, a single segment and valid UTF-8; otherwise the
            // scan gives nothing.
            if (!token || token->empty() || token->find('/') != std::string::npos || !is_valid_utf8(*token))
                return {};
            const std::u32string characters = decode_utf8(*token);
            // The length is counted in code points, not bytes, and any control character also
            // rejects the token.
            if (characters.size() > TOKEN_MAX_CHARACTERS ||
                std::any_of(characters.begin(), characters.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; }))
                return {};
            return box_token(*token);
        }
    }
    const auto keys = gs1::parse_digital_link_keys(path);
    if (!keys) return {};
    ScanCode code;
    code.kind = ScanKind::BoxSerial;
    code.gtin14 = keys->gtin14;
    code.serial = keys->serial;
    code.batch = keys->batch;
    return code;
}

}  // namespace

ScanCode read_scan_code(std::string_view typed) {
    std::string_view text = trimmed(typed);
    if (text.starts_with("]C1")) {
        text.remove_prefix(3);
        // This branch returns in every case: after the prefix, the text must be 00 followed by 18
        // more digits.
        return text.size() == 20 && text.starts_with("00") && all_digits(text) ? pallet(text.substr(2)) : ScanCode{};
    }
    if (!text.empty() && all_digits(text)) {
        if (text.size() == 20 && text.starts_with("00")) return pallet(text.substr(2));
        // A bare run of digits is a pallet only at the SSCC's own length; any other length gives
        // nothing.
        return text.size() == gs1::SSCC_DIGITS ? pallet(text) : ScanCode{};
    }
    if (is_uuid(text)) return box_token(text);
    // A ]Q1 prefix is dropped before the text is read as an address.
    if (text.starts_with("]Q1")) text.remove_prefix(3);
    const auto path = address_path(text);
    return path ? read_address(*path) : ScanCode{};
}

}  // namespace tarnvik
