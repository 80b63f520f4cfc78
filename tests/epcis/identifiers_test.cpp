/*
 * Checks the EPCIS identifier and query helpers. read_epc turns box and pallet URIs into an EpcKey
 * of one of three kinds, and box_epc and read_location_gln build and read identifiers. event_id
 * and read_event_id carry a row reference through a version-8 UUID URN and back. The base64url,
 * bearer-key and query-string parsers are tried on good and malformed input.
 */
#include "common/epcis/answer.h"
#include "common/epcis/identifiers.h"
#include "common/epcis/query.h"
#include "common/gs1.h"

#include <gtest/gtest.h>

namespace tarnvik::epcis {
namespace {

const std::string URL = "https://trace.example.com";
const std::string SSCC = gs1::make_sscc(0, "7891234", 42);

TEST(EpcisIdentifiers, QueriesNameBoxesAndPalletsInEveryFormTheStandardWrites) {
    using Kind = EpcKey::Kind;
    // An empty kind means the URI must be refused; key is compared with the field that kind fills,
    // written gtin/serial for a box serial.
    struct Case {
        std::string uri;
        std::optional<Kind> kind;
        std::string key;  // gtin/serial, token or SSCC
    };
    // The SGTIN URN 9501101.053000 yields GTIN 09501101530003: the item reference's leading 0
    // moves to the front and a check digit is appended. Escapes such as %2F are decoded, so the
    // serial reads A/B.
    const std::vector<Case> cases{
        {URL + "/01/09501101530003/21/S1", Kind::box_serial, "09501101530003/S1"},
        {"https://id.gs1.org/01/09501101530003/10/L%2F7/21/A%2FB?3103=001030", Kind::box_serial, "09501101530003/A/B"},
        {"urn:epc:id:sgtin:9501101.053000.A%2FB", Kind::box_serial, "09501101530003/A/B"},
        {URL + "/request/tok-1", Kind::box_token, "tok-1"},
        {URL + "/request/tok%201", Kind::box_token, "tok 1"},
        {"https://other.example.com/request/tok-1", std::nullopt, ""},
        {URL + "/00/" + SSCC, Kind::pallet, SSCC},
        {"urn:epc:id:sscc:7891234.0000000042", Kind::pallet, SSCC},
        {URL + "/00/" + SSCC.substr(0, 17) + static_cast<char>('0' + (SSCC[17] - '0' + 1) % 10), std::nullopt, ""},
        {"urn:epc:id:sgtin:9501101.53000.S1", std::nullopt, ""},      // twelve digits
        {"urn:epc:id:sscc:7891234.42", std::nullopt, ""},
        {"mailto:someone@example.com", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    // The case built from SSCC changes its final check digit by one, mod 10 so 9 becomes 0, and
    // must be refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto key = read_epc(URL, c.uri);
        // ASSERT stops the case when presence disagrees, since key and c.kind are dereferenced
        // below.
        ASSERT_EQ(key.has_value(), c.kind.has_value());
        if (!key) continue;
        EXPECT_EQ(key->kind, *c.kind);
        const std::string shown = key->kind == Kind::box_serial ? key->gtin14 + "/" + key->serial
                                  : key->kind == Kind::box_token ? key->token
                                                                 : key->sscc;
        EXPECT_EQ(shown, c.key);
    }
    // The base's trailing slash is dropped, and the serial's slash becomes %2F so it stays one
    // path segment. With no GTIN and serial, the token form is built instead.
    EXPECT_EQ(box_epc(URL + "/", "09501101530003", "A/B", "tok"), URL + "/01/09501101530003/21/A%2FB");
    EXPECT_EQ(box_epc(URL, "", "", "tok 1"), URL + "/request/tok%201");
    EXPECT_EQ(read_location_gln("urn:epc:id:sgln:9501101.00000.0"), "9501101000001");
    EXPECT_EQ(read_location_gln("https://id.gs1.org/414/9501101000001"), "9501101000001");
    EXPECT_EQ(read_location_gln("urn:epc:id:sgln:9501101.00000.7"), std::nullopt);  // an extension is another place
    EXPECT_EQ(read_location_gln("https://id.gs1.org/414/9501101000002"), std::nullopt);
}

TEST(EpcisIdentifiers, EventIdsAreStableAndSayWhichRowTheyCameFrom) {
    const std::string id = event_id(EventKind::unpacking, 123456789, "tok|sscc");
    EXPECT_EQ(id, event_id(EventKind::unpacking, 123456789, "tok|sscc"));
    EXPECT_NE(id, event_id(EventKind::unpacking, 123456789, "tok|other"));
    EXPECT_NE(id, event_id(EventKind::packing, 123456789, "tok|sscc"));
    // 45 is 9 for urn:uuid: plus the 36 of a hyphenated UUID, so id[23] is the UUID's version
    // digit and id[28] its variant digit.
    EXPECT_EQ(id.size(), 45u);
    EXPECT_EQ(id.substr(0, 9), "urn:uuid:");
    EXPECT_EQ(id[23], '8');  // version 8
    EXPECT_NE(std::string("89ab").find(id[28]), std::string::npos);  // RFC 9562 variant
    const auto ref = read_event_id(id);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->kind, EventKind::unpacking);
    EXPECT_EQ(ref->row, 123456789);
    // Refused: a version-4 UUID, one character short, one too long, a non-hex last digit, and
    // hyphens out of place.
    for (const std::string& bad : {std::string("urn:uuid:") + "123e4567-e89b-42d3-a456-426614174000",  // version 4
                                  id.substr(0, 44), id + "0", "urn:uuid:" + id.substr(9, 35) + "G",
                                  "urn:uuid:000000000001-8" + id.substr(32)})
        EXPECT_FALSE(read_event_id(bad)) << bad;
}

TEST(EpcisIdentifiers, Base64urlAndBearerKeysReadBackExactly) {
    for (const std::string& bytes : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                                    std::string("\xff\x00\x10zz", 5)})
        EXPECT_EQ(from_base64url(base64url(bytes)), bytes);
    EXPECT_FALSE(from_base64url("a"));
    EXPECT_FALSE(from_base64url("ab=="));
    EXPECT_FALSE(from_base64url("YR"));  // non-zero bits after the last byte
    EXPECT_EQ(bearer_key("Bearer tvk_abc"), "tvk_abc");
    // The scheme is matched without regard to case, and spaces around the key are skipped.
    EXPECT_EQ(bearer_key("bearer   tvk_abc "), "tvk_abc");
    EXPECT_FALSE(bearer_key("Basic dXNlcjpwYXNz"));
    EXPECT_FALSE(bearer_key("Bearer "));
    EXPECT_FALSE(bearer_key("Bearer a b"));

    const KeyLookup lookup = [](std::string_view key) -> std::optional<Scope> {
        if (key == "tvk_all") return Scope::everything();
        if (key == "tvk_shop") return Scope::partner("5412345000013");
        return std::nullopt;
    };
    // A partner key narrows the scope to that GLN, and the all-access scope has no partner_gln. An
    // unknown key, or a header without Bearer, gives no scope.
    EXPECT_EQ(scope_of("Bearer tvk_shop", lookup).value().partner_gln, "5412345000013");
    EXPECT_FALSE(scope_of("Bearer tvk_all", lookup).value().partner_gln);
    EXPECT_FALSE(scope_of("Bearer tvk_revoked", lookup));
    EXPECT_FALSE(scope_of("tvk_shop", lookup));
}

TEST(EpcisQuery, RawQueryStringsAreDecodedOnce) {
    // The empty segment between && is skipped, so five segments give four parameters. + becomes a
    // space, and a name without = gets an empty value.
    const auto parameters = parse_query_string("EQ_bizStep=shipping%7Cpacking&&MATCH_anyEPC=https%3A%2F%2Fx%2F00%2F1&a+b=c+d&flag");
    ASSERT_TRUE(parameters);
    ASSERT_EQ(parameters->size(), 4u);
    EXPECT_EQ((*parameters)[0].value, "shipping|packing");
    EXPECT_EQ((*parameters)[1].value, "https://x/00/1");
    EXPECT_EQ((*parameters)[2].name, "a b");
    EXPECT_EQ((*parameters)[2].value, "c d");
    EXPECT_EQ((*parameters)[3].name, "flag");
    EXPECT_EQ((*parameters)[3].value, "");
    EXPECT_FALSE(parse_query_string("perPage=%4"));
}

TEST(EpcisQuery, TimesNeedTheirOffset) {
    EXPECT_EQ(parse_time_ms("1970-01-01T00:00:00Z"), 0);
    // 01:00:00.250 at +01:00 is 00:00:00.250 UTC, 250 ms after the epoch.
    EXPECT_EQ(parse_time_ms("1970-01-01T01:00:00.250+01:00"), 250);
    EXPECT_EQ(parse_time_ms("1970-01-01T01:00:00.250 01:00"), 250);  // "+" unescaped in a query string
    // A one-digit fraction means 500 ms, and the -03:00 offset carries 2024's leap day over into
    // March.
    EXPECT_EQ(parse_time_ms("2024-02-29T23:59:59.5-03:00"), parse_time_ms("2024-03-01T02:59:59.500Z"));
    // Refused: no offset, 30 February, 29 February in a non-leap year, a space for the T, a
    // one-digit offset hour and a dot with no digits.
    for (const char* bad : {"2024-03-10T08:30:00", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z",
                            "2024-03-10 08:30:00Z", "2024-03-10T08:30:00+1:00", "2024-03-10T08:30:00.Z"})
        EXPECT_FALSE(parse_time_ms(bad)) << bad;
}

}  // namespace
}  // namespace tarnvik::epcis
