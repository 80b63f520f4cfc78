#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik {

// A host and the port the text gave with it, if any.
struct HostPort {
    std::string host;         // a name, an IPv4 address, or an IPv6 address without brackets
    std::optional<int> port;  // 0 to 65535
    bool operator==(const HostPort&) const = default;
};

// "name", "name:port", "192.0.2.7:5000", "[::1]", "[::1]:5000", or an IPv6 address
// without brackets ("fe80::1%eth0"), which then carries no port. Nothing for
// anything else: an empty host or port, a port that is not 0 to 65535 in digits,
// a character that no host name or address holds.
std::optional<HostPort> parse_host_port(std::string_view text);

// A list of them separated by commas ("db1:3306, db2:3306"), the blanks around
// each trimmed and empty ones skipped. Throws std::invalid_argument naming the
// first entry that is none of them.
std::vector<HostPort> parse_host_list(std::string_view text);

}  // namespace tarnvik
