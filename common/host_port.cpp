/*
 * Parses a host with an optional port, and comma-separated lists of them. parse_host_port tries,
 * in order, a bracketed IPv6 address, a bare IPv6 address, and a name or IPv4 address followed by
 * an optional ":port". parse_host_list trims each entry and passes it to parse_host_port.
 */
#include "common/host_port.h"

#include <algorithm>
#include <stdexcept>

namespace tarnvik {

namespace {

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// Hex groups and colons, perhaps an IPv4 tail, perhaps a zone ("fe80::1%eth0").
bool is_ipv6(std::string_view text) {
    const auto percent = text.find('%');
    const std::string_view address = text.substr(0, percent);
    // Without a '%' the zone test passes; a '%' with nothing after it fails.
    const std::string_view zone = percent == std::string_view::npos ? "x" : text.substr(percent + 1);
    // Only colons and characters are counted: "::1" passes, and "db1:3306", with one colon, does
    // not.
    return std::count(address.begin(), address.end(), ':') >= 2 &&
           address.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos && !zone.empty() &&
           std::all_of(zone.begin(), zone.end(), is_name_character);
}

std::optional<int> port_of(std::string_view digits) {
    // At most five digits keeps std::stoi within int. Leading zeros are read, so "00080" is port
    // 80, and "65536" is refused below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const int port = std::stoi(std::string(digits));
    if (port > 65535) return std::nullopt;
    return port;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<HostPort> parse_host_port(std::string_view text) {
    HostPort parsed;
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || !is_ipv6(text.substr(1, close - 1))) return std::nullopt;
        parsed.host = std::string(text.substr(1, close - 1));
        rest = text.substr(close + 1);
    } else if (is_ipv6(text)) {
        parsed.host = std::string(text);
    } else {
        // The first colon ends the host; "name:" leaves an empty port, which port_of refuses.
        const auto colon = text.find(':');
        const std::string_view host = text.substr(0, colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), is_name_character)) return std::nullopt;
        parsed.host = std::string(host);
        if (colon != std::string_view::npos) rest = text.substr(colon);
    }
    if (rest.empty()) return parsed;
    // Only ":port" may follow the host, so "[::1]x" is refused. The assignment stores the port
    // when it parses.
    if (!rest.starts_with(':') || !(parsed.port = port_of(rest.substr(1)))) return std::nullopt;
    return parsed;
}

std::vector<HostPort> parse_host_list(std::string_view text) {
    std::vector<HostPort> list;
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view entry = trimmed(text.substr(0, comma));
        // Blank entries, as in "a,,b" or after a trailing comma, are skipped, and an empty text
        // gives an empty list.
        if (!entry.empty()) {
            auto parsed = parse_host_port(entry);
            if (!parsed) throw std::invalid_argument("not a host or host:port: " + std::string(entry));
            list.push_back(std::move(*parsed));
        }
        if (comma == std::string_view::npos) return list;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace tarnvik
