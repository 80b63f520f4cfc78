/*
 * Checks how parse_host_port reads one host, with or without a port, and how parse_host_list
 * splits a comma list of them. Ports must be plain digits from 0 to 65535. Brackets may hold only
 * an IPv6 address, optionally with a zone. parse_host_list trims each entry, skips empty ones and
 * throws invalid_argument naming the first bad entry.
 */
#include "common/host_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnvik {
namespace {

// Folds the optional result into one line, so each table row needs only a single comparison
// covering host and port.
std::string describe(const std::optional<HostPort>& parsed) {
    if (!parsed) return "refused";
    return parsed->host + (parsed->port ? " port " + std::to_string(*parsed->port) : " no port");
}

TEST(HostPort, OneHostWithOrWithoutAPort) {
    const struct {
        const char* text;
        const char* read;
    } cases[] = {
        {"db.example.lan", "db.example.lan no port"},
        {"db-1.example.lan:3306", "db-1.example.lan port 3306"},
        {"db_1:3307", "db_1 port 3307"},
        {"192.0.2.7:5000", "192.0.2.7 port 5000"},
        {"localhost:0", "localhost port 0"},
        {"host:65535", "host port 65535"},
        {"[::1]:5000", "::1 port 5000"},
        {"[::1]", "::1 no port"},
        {"[fe80::1%eth0]:8080", "fe80::1%eth0 port 8080"},
        {"[::ffff:192.0.2.7]:80", "::ffff:192.0.2.7 port 80"},
        {"fe80::1%eth0", "fe80::1%eth0 no port"},
        // Without brackets the last group is part of the address, not a port.
        {"::1:5000", "::1:5000 no port"},
        {"", "refused"},
        {":5000", "refused"},
        {"host:", "refused"},
        {"host:65536", "refused"},
        {"host:123456", "refused"},
        {"host:-1", "refused"},
        {"host:+1", "refused"},
        {"host:50x", "refused"},
        {"host:5000:1", "refused"},
        {"[::1]5000", "refused"},
        {"[::1", "refused"},
        {"[]:5000", "refused"},
        {"[192.0.2.7]:5000", "refused"},
        {"[db.example.lan]:5000", "refused"},
        {"fe80::1%", "refused"},
        {"two words:5000", "refused"},
        {"host/path:5000", "refused"},
        {"user@host:5000", "refused"},
        {" host:5000", "refused"},
    };
    // The text is quoted in the failure message so that leading spaces and empty input remain
    // visible.
    for (const auto& c : cases) EXPECT_EQ(describe(parse_host_port(c.text)), c.read) << "\"" << c.text << "\"";
}

TEST(HostPort, ListsOfThem) {
    // Spaces and a tab around entries are trimmed, the empty entries between the commas are
    // dropped, and bracketed IPv6 keeps its port.
    const auto list = parse_host_list(" db1:3306, db2 ,,[::1]:3308,\t");
    EXPECT_EQ(list, (std::vector<HostPort>{{"db1", 3306}, {"db2", std::nullopt}, {"::1", 3308}}));
    EXPECT_TRUE(parse_host_list("").empty());
    EXPECT_TRUE(parse_host_list(" , ").empty());
    try {
        parse_host_list("db1:3306, db2:33o6, db3");
        FAIL() << "a bad port is refused";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "not a host or host:port: db2:33o6");
    }
}

}  // namespace
}  // namespace tarnvik
