/*
 * Builds and reads back the identifiers that traceability events carry: URIs for boxes, pallets,
 * locations and parties under the site's public URL, GS1 pure-identity URNs turned into the same
 * digit keys, stable event IDs, and base64url text. The writers join the public URL, with its
 * trailing slashes dropped, to a GS1 application identifier path. read_epc and read_location_gln
 * go the other way: they try the URN forms first and then the path of an http(s) URI. event_id
 * packs the kind and the row into a UUID next to a BLAKE2b hash from short_hash. read_event_id
 * recovers only the kind and the row, so an ID is confirmed by rebuilding it from the record that
 * was found. The only shared state is libsodium's one-time initialisation.
 */
#include "common/epcis/identifiers.h"

#include "common/gs1.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tarnvik::epcis {

namespace {

// Drops every trailing slash so that joined paths never get a doubled slash; a public URL ending
// in "//" loses both.
std::string base_of(std::string_view public_url) {
    std::string base(public_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// False for an empty text, so a missing segment never counts as a number.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Keeps empty parts: a leading separator gives an empty first part, and an empty text gives one
// empty part; the callers' size checks count on both.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// The path of an absolute http(s) URI, without its query and fragment.
std::optional<std::string_view> http_path(std::string_view uri) {
    std::size_t after_scheme = 0;
    if (starts_with(uri, "https://")) after_scheme = 8;
    else if (starts_with(uri, "http://")) after_scheme = 7;
    else return std::nullopt;
    // Cuts at the first ? or # before looking for the path, so a slash inside a query string
    // cannot start a path; a bare host then has the empty path.
    const std::size_t end = uri.find_first_of("?#");
    uri = uri.substr(0, end);
    const std::size_t slash = uri.find('/', after_scheme);
    if (slash == std::string_view::npos) return std::string_view{};
    return uri.substr(slash);
}

std::optional<EpcKey> read_urn(std::string_view uri) {
    if (starts_with(uri, "urn:epc:id:sgtin:")) {
        const auto parts = split(uri.substr(17), '.');
        // Both numeric parts together must hold 13 digits, which is a GTIN-14 without its check
        // digit.
        if (parts.size() != 3 || !all_digits(parts[0]) || !all_digits(parts[1]) ||
            parts[0].size() + parts[1].size() != 13)
            return std::nullopt;
        // The first digit of the item reference goes in front of the company prefix, the rest of
        // it follows, and a check digit closes the key: "1234567.012345" gives "0", "1234567",
        // "12345" and then the check digit, 14 digits in all.
        std::string digits = std::string(1, parts[1][0]) + std::string(parts[0]) + std::string(parts[1].substr(1));
        digits += gs1::check_digit(digits);
        const auto serial = gs1::percent_decode(parts[2]);
        // An empty serial names nothing.
        if (!serial || serial->empty()) return std::nullopt;
        return EpcKey{EpcKey::Kind::box_serial, digits, *serial, {}, {}};
    }
    if (starts_with(uri, "urn:epc:id:sscc:")) {
        const auto parts = split(uri.substr(16), '.');
        if (parts.size() != 2 || !all_digits(parts[0]) || !all_digits(parts[1]) ||
            parts[0].size() + parts[1].size() != 17)
            return std::nullopt;
        // Built the same way as the GTIN: extension digit, company prefix, the rest of the serial
        // reference, then the check digit, turning 17 digits into an 18-digit SSCC.
        std::string digits = std::string(1, parts[1][0]) + std::string(parts[0]) + std::string(parts[1].substr(1));
        digits += gs1::check_digit(digits);
        return EpcKey{EpcKey::Kind::pallet, {}, {}, {}, digits};
    }
    return std::nullopt;
}

}  // namespace

std::string box_epc(std::string_view public_url, std::string_view gtin14, std::string_view serial,
                    std::string_view token) {
    // The Digital Link form is used only when the box has both a GTIN and a serial; otherwise the
    // record token names the box, percent-encoded as a path segment.
    if (!gtin14.empty() && !serial.empty())
        return base_of(public_url) + "/01/" + std::string(gtin14) + "/21/" + gs1::percent_encode(serial);
    return base_of(public_url) + "/request/" + gs1::percent_encode(token);
}

std::string pallet_epc(std::string_view public_url, std::string_view sscc) {
    return base_of(public_url) + "/00/" + std::string(sscc);
}

std::string location_id(std::string_view public_url, std::string_view gln) {
    return base_of(public_url) + "/414/" + std::string(gln);
}

std::string party_id(std::string_view public_url, std::string_view gln) {
    return base_of(public_url) + "/417/" + std::string(gln);
}

std::optional<EpcKey> read_epc(std::string_view public_url, std::string_view uri) {
    // URNs come first because they are no http(s) URI and would fail http_path.
    if (auto urn = read_urn(uri)) return urn;
    const auto path = http_path(uri);
    if (!path) return std::nullopt;
    const std::string record_prefix = base_of(public_url) + "/request/";
    // The token form is matched against the whole URI, so only this site's own scheme and host
    // read as a token, while the /00/ and /01/ forms below are taken from any domain.
    if (starts_with(uri, record_prefix)) {
        const std::string_view rest = uri.substr(record_prefix.size());
        // The token must be the last segment, with no query or fragment after it.
        if (rest.empty() || rest.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
        const auto token = gs1::percent_decode(rest);
        if (!token || token->empty()) return std::nullopt;
        return EpcKey{EpcKey::Kind::box_token, {}, {}, *token, {}};
    }
    const auto segments = split(*path, '/');
    // The path starts with "/", so its first segment is empty; three or more segments with "00"
    // just before the last mean a pallet, and the SSCC's own check decides whether it is accepted.
    if (segments.size() >= 3 && segments[segments.size() - 2] == "00") {
        const std::string_view sscc = segments.back();
        if (!gs1::sscc_valid(sscc)) return std::nullopt;
        return EpcKey{EpcKey::Kind::pallet, {}, {}, {}, std::string(sscc)};
    }
    // Only the GTIN and serial from the parsed keys go into the EpcKey.
    const auto keys = gs1::parse_digital_link_keys(*path);
    if (!keys) return std::nullopt;
    return EpcKey{EpcKey::Kind::box_serial, keys->gtin14, keys->serial, {}, {}};
}

std::optional<std::string> read_location_gln(std::string_view uri) {
    if (starts_with(uri, "urn:epc:id:sgln:")) {
        const auto parts = split(uri.substr(16), '.');
        // Requires extension "0" and 12 digits split between company prefix and location
        // reference, where the reference may be empty; the added check digit makes the 13-digit
        // GLN.
        if (parts.size() != 3 || parts[2] != "0" || !all_digits(parts[0]) ||
            !(parts[1].empty() || all_digits(parts[1])) || parts[0].size() + parts[1].size() != 12)
            return std::nullopt;
        std::string digits = std::string(parts[0]) + std::string(parts[1]);
        digits += gs1::check_digit(digits);
        return digits;
    }
    const auto path = http_path(uri);
    if (!path) return std::nullopt;
    const auto segments = split(*path, '/');
    // Requires "414" right before the last segment, and the last segment must pass the GLN check.
    if (segments.size() < 3 || segments[segments.size() - 2] != "414") return std::nullopt;
    if (!gs1::gln_valid(segments.back())) return std::nullopt;
    return std::string(segments.back());
}

std::string short_hash(std::string_view text, std::size_t bytes) {
    // sodium_init runs once, when this static local is first initialised; later calls reuse it.
    static const int ready = sodium_init();
    (void)ready;
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), nullptr, 0);
    // The 32-byte BLAKE2b digest is cut to the bytes asked for, so asking for more than 32 still
    // gives 32.
    return std::string(reinterpret_cast<const char*>(digest.data()), std::min(bytes, digest.size()));
}

std::string event_id(EventKind kind, long long row, std::string_view natural_key) {
    // Nine hash bytes are used: 8 bits in byte 7, 6 in byte 8 and 56 in bytes 9 to 15, which makes
    // the 70 bits. The bars keep kind, row and key from running into each other.
    const std::string hash = short_hash("tarnvik epcis event|" + std::to_string(static_cast<int>(kind)) + "|" +
                                            std::to_string(row) + "|" + std::string(natural_key),
                                        9);
    std::array<unsigned char, 16> bytes{};
    const auto value = static_cast<unsigned long long>(row);
    // Bytes 0 to 5 hold the row's low 48 bits, most significant first; row 5 gives 00 00 00 00 00
    // 05.
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * (5 - i)));
    // The high nibble 8 is the UUID version and the low nibble is the kind, 0 to 4, which
    // read_event_id reads back from hex digit 13.
    bytes[6] = static_cast<unsigned char>(0x80 | static_cast<int>(kind));
    bytes[7] = static_cast<unsigned char>(hash[0]);
    // Top bits 10 mark the standard UUID variant and leave 6 bits for the hash.
    bytes[8] = static_cast<unsigned char>(0x80 | (static_cast<unsigned char>(hash[1]) & 0x3F));
    for (int i = 9; i < 16; ++i) bytes[i] = static_cast<unsigned char>(hash[i - 7]);
    static constexpr char hex[] = "0123456789abcdef";
    std::string id = "urn:uuid:";
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 form; row 5 of kind packing
        // starts "urn:uuid:00000000-0005-82".
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 15];
    }
    return id;
}

std::optional<EventRef> read_event_id(std::string_view id) {
    // Exactly 36 characters must follow the prefix, and only lowercase hex is read, as event_id
    // writes it, so an uppercased ID is refused.
    if (!starts_with(id, "urn:uuid:") || id.size() != 9 + 36) return std::nullopt;
    std::string hex;
    for (std::size_t i = 9; i < id.size(); ++i) {
        const char c = id[i];
        const std::size_t at = i - 9;
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        hex += c;
    }
    auto nibble = [&](std::size_t at) { return hex[at] <= '9' ? hex[at] - '0' : hex[at] - 'a' + 10; };
    // The version nibble must be 8 and the variant nibble 8 to b, the values event_id writes.
    if (nibble(12) != 8 || (nibble(16) & 0xC) != 0x8) return std::nullopt;
    const int kind = nibble(13);
    if (kind >= EVENT_KIND_COUNT) return std::nullopt;
    long long row = 0;
    // The first 12 nibbles are the 48-bit row, most significant first.
    for (std::size_t i = 0; i < 12; ++i) row = row * 16 + nibble(i);
    return EventRef{static_cast<EventKind>(kind), row};
}

std::string base64url(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes gives four characters.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One leftover byte gives two characters and two give three, with no padding: "ab" (0x61 0x62)
    // gives "YWI".
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> from_base64url(std::string_view text) {
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    // A length that leaves one character over cannot hold a whole byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = value_of(c);
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        // A byte is emitted as soon as eight bits are held; only the buffer's low bits are read,
        // so older bits shifted out of it do not matter.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // "YWI" ends with two zero bits and decodes to "ab", while "YWJ" ends with 01 and is refused,
    // so each byte string has exactly one text.
    if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;  // non-canonical trailing bits
    return out;
}

}  // namespace tarnvik::epcis
