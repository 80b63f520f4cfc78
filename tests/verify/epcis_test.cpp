/*
 * Tests the EPCIS query interface by running one verification service for the whole suite and
 * sending it real HTTP requests with partner keys created in the database. Before each test the
 * fixture builds six events: two boxes, each on its own pallet, each despatched to a different
 * partner. `ask` and `ask_with_key` send requests to the service's own host and port, and
 * `events_of` unwraps the event list from a query document. The tests cover authentication,
 * per-partner visibility, refused writes, paging through `Link` headers, the site's location and
 * HEAD.
 */
#include "common/db/partner_keys.h"
#include "tests/epcis/epcis_fixture.h"
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

// The EPCIS query interface as tarnvik_verifyd's server carries it at /epcis, asked over
// real HTTP with partners' keys.
namespace tarnvik::epcis::test {
namespace {

using tarnvik::test::HttpAnswer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Makes a thirteen-digit GLN by appending the GS1 check digit to twelve digits, so each constant
// below is a well-formed GLN.
std::string gln(const std::string& twelve) { return twelve + gs1::check_digit(twelve); }
// The two partners differ only in their twelfth digit; the site has a GLN of its own, so no event
// can be attributed to a partner's location by accident.
const std::string PARTNER_A = gln("541234500001");
const std::string PARTNER_B = gln("541234500002");
const std::string SITE_GLN = gln("541234500009");

Json body_of(const HttpAnswer& answer) { return Json::parse(answer.body); }

// Copies each event of the query document's `eventList`, reached through `epcisBody`,
// `queryResults` and `resultsBody` in turn.
std::vector<Json> events_of(const HttpAnswer& answer) {
    const Json body = body_of(answer);
    std::vector<Json> events;
    for (const auto& event : body.at("epcisBody").at("queryResults").at("resultsBody").at("eventList"))
        events.push_back(event);
    return events;
}

class EpcisServiceTest : public EpcisTest {
protected:
    // The base suite is set up before the service starts, and teardown reverses that order. Port 0
    // leaves the choice of port to the service; `ask` reads the real one from `service.port()`.
    static void SetUpTestSuite() {
        EpcisTest::SetUpTestSuite();
        serving = new tarnvik::test::ServingService({.port = 0, .public_url = PUBLIC_URL, .site_gln = SITE_GLN});
    }
    static void TearDownTestSuite() {
        delete serving;
        serving = nullptr;
        EpcisTest::TearDownTestSuite();
    }

    // A box on a pallet to each partner: per partner a commissioning, a packing and a
    // shipping event.
    void SetUp() override {
        EpcisTest::SetUp();
        // The two boxes differ only in their token and the last argument, so each partner's events
        // come from one box.
        store_box("tok-a", "L1", "1", {2024, 3, 9}, "SA");
        store_box("tok-b", "L1", "1", {2024, 3, 9}, "SB");
        const long long to_a = open_pallet({"tok-a"});
        close_pallet(to_a, 1, "2024-03-10 08:00:00");
        const long long to_b = open_pallet({"tok-b"});
        close_pallet(to_b, 2, "2024-03-10 08:10:00");
        // Partner A's despatch has no order reference (`db::Null`) and partner B's has "PO-B", so
        // both forms of despatch are served.
        despatch({to_a}, PARTNER_A, db::Null{}, "2024-03-11 07:00:00");
        despatch({to_b}, PARTNER_B, std::string("PO-B"), "2024-03-11 08:00:00");
    }

    // Each call creates a new key row for partner "Mercado" and returns only the key's secret, so
    // tests never share a key.
    static std::string key_for(db::PartnerScope scope, const std::string& partner_gln) {
        return db::create_partner_key(db::mysqlcon(), "Mercado", scope, partner_gln, "office").key;
    }
    // A key over all events, created with an empty partner GLN.
    static std::string everything_key() { return key_for(db::PartnerScope::all_events, ""); }

    // A missing answer is recorded as a test failure, and a default `HttpAnswer` is returned so
    // the caller's checks still run instead of dereferencing nothing.
    static HttpAnswer ask(const std::string& method, const std::string& target, const Headers& headers = {}) {
        const auto answer = tarnvik::test::http_request(serving->service.options().host, serving->service.port(),
                                                        method, target, "", headers);
        EXPECT_TRUE(answer.has_value()) << method << " " << target;
        return answer.value_or(HttpAnswer{});
    }
    static HttpAnswer ask_with_key(const std::string& method, const std::string& target, const std::string& key) {
        return ask(method, target, {{"Authorization", "Bearer " + key}});
    }

    // Shared by every test of the suite; it is null outside `SetUpTestSuite`/`TearDownTestSuite`.
    static inline tarnvik::test::ServingService* serving = nullptr;
};

// Checked on every kind of answer, including OPTIONS, 401, 404 and paged results, so these headers
// never depend on the outcome.
void expect_epcis_headers(const HttpAnswer& answer) {
    EXPECT_EQ(answer.header("GS1-EPCIS-Version"), "2.0");
    EXPECT_EQ(answer.header("GS1-CBV-Version"), "2.0");
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
}

TEST_F(EpcisServiceTest, OptionsNeedsNoKeyAndEveryOtherRequestALiveKey) {
    const HttpAnswer options = ask("OPTIONS", "/epcis/events");
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(options.header("Allow"), "OPTIONS, GET");
    EXPECT_TRUE(options.body.empty());
    expect_epcis_headers(options);

    const std::string live = everything_key();
    // The revoked key is made under its own partner, "Gone", and revoked by that partner's id
    // before any request uses it.
    const auto revoked = db::create_partner_key(db::mysqlcon(), "Gone", db::PartnerScope::all_events, "", "office");
    ASSERT_TRUE(db::revoke_partner_key(db::mysqlcon(), revoked.partner.id, "office"));
    struct Case {
        const char* what;
        std::optional<std::string> authorization;
        int status;
    };
    // The altered key swaps its last character for "x", or for "y" when it already ends in "x", so
    // it always differs from the live key. The scheme name is matched without regard to case,
    // while "Basic" with a valid key is still refused.
    const std::vector<Case> cases{
        {"no key", std::nullopt, 401},
        {"another scheme", "Basic " + live, 401},
        {"a key no one was given", "Bearer tvk_" + std::string(43, 'A'), 401},
        {"a key with one character changed", "Bearer " + live.substr(0, live.size() - 1) + (live.back() == 'x' ? "y" : "x"), 401},
        {"a revoked key", "Bearer " + revoked.key, 401},
        {"a live key", "Bearer " + live, 200},
        {"the scheme in lower case", "bearer " + live, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Headers headers;
        if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
        // Both endpoints are checked, so authentication cannot depend on the path.
        for (const char* target : {"/epcis/events", "/epcis/eventTypes"}) {
            const HttpAnswer answer = ask("GET", target, headers);
            EXPECT_EQ(answer.status, c.status) << target << " " << answer.body;
            expect_epcis_headers(answer);
            if (c.status == 401) {
                EXPECT_EQ(answer.header("Content-Type"), "application/problem+json");
                EXPECT_EQ(answer.header("WWW-Authenticate"), "Bearer");
                EXPECT_EQ(body_of(answer).at("type"), "epcisException:SecurityException");
            }
        }
    }
}

// An all-events key sees all six events, while B's shipment-scoped key sees only the
// commissioning, packing and shipping of B's box.
TEST_F(EpcisServiceTest, AKeyForOnePartnersShipmentsFindsNoOtherPartnersEvents) {
    const HttpAnswer listed = ask_with_key("GET", "/epcis/events?perPage=100", everything_key());
    const auto all = events_of(listed);
    ASSERT_EQ(all.size(), 6u) << listed.body;
    const std::string key_b = key_for(db::PartnerScope::shipped_to_gln, PARTNER_B);
    const auto seen_by_b = events_of(ask_with_key("GET", "/epcis/events?perPage=100", key_b));
    EXPECT_EQ(seen_by_b.size(), 3u);
    std::set<std::string> visible;
    for (const auto& event : seen_by_b) visible.insert(event.at("eventID").get<std::string>());
    for (const auto& event : all) {
        const std::string id = event.at("eventID");
        SCOPED_TRACE(event.at("bizStep").get<std::string>() + " " + id);
        // The id is percent-encoded so it stays a single path segment.
        const HttpAnswer single = ask_with_key("GET", "/epcis/events/" + gs1::percent_encode(id), key_b);
        // Events outside B's scope are answered exactly as absent ones would be: 404 with a
        // NoSuchResourceException problem.
        if (visible.count(id)) {
            EXPECT_EQ(single.status, 200) << single.body;
            EXPECT_EQ(body_of(single).at("eventID"), id);
        } else {
            EXPECT_EQ(single.status, 404) << single.body;
            EXPECT_EQ(single.header("Content-Type"), "application/problem+json");
            EXPECT_EQ(body_of(single).at("type"), "epcisException:NoSuchResourceException");
        }
    }
}

// A valid key is sent so that the method, not authentication, decides the answer. The Allow header
// must name GET and OPTIONS but not the method just refused.
TEST_F(EpcisServiceTest, AWriteIsRefusedWithTheMethodsAllowed) {
    const std::string key = everything_key();
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/epcis/capture"}, {"POST", "/epcis/events"}, {"PUT", "/epcis/events"},
             {"DELETE", "/epcis/events/urn:uuid:x"}, {"PATCH", "/epcis/eventTypes"}}) {
        SCOPED_TRACE(method + " " + target);
        const HttpAnswer refused = ask_with_key(method, target, key);
        EXPECT_EQ(refused.status, 405);
        const std::string allow = refused.header("Allow");
        EXPECT_NE(allow.find("GET"), std::string::npos) << allow;
        EXPECT_NE(allow.find("OPTIONS"), std::string::npos) << allow;
        EXPECT_EQ(allow.find(method), std::string::npos) << allow;
    }
}

TEST_F(EpcisServiceTest, AnEventsPageLinksToTheNextUntilTheLast) {
    const std::string key = everything_key();
    // Two events per page over six events gives three pages; the last one carries no `Link`
    // header.
    std::string target = "/epcis/events?perPage=2&orderBy=eventTime&orderDirection=ASC";
    std::set<std::string> ids;
    int pages = 0;
    while (true) {
        SCOPED_TRACE(target);
        const HttpAnswer page = ask_with_key("GET", target, key);
        ASSERT_EQ(page.status, 200) << page.body;
        EXPECT_EQ(page.header("Content-Type"), "application/ld+json");
        expect_epcis_headers(page);
        ++pages;
        for (const auto& event : events_of(page)) ids.insert(event.at("eventID").get<std::string>());
        const std::string link = page.header("Link");
        if (link.empty()) break;
        // <https://…/epcis/events?…&nextPageToken=…>; rel="next", at this service's public address.
        const std::string prefix = "<" + PUBLIC_URL + "/epcis/events?";
        // `rfind` at position 0 is a starts-with test.
        ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
        // `>; rel="next"` is 13 characters long.
        ASSERT_EQ(link.substr(link.size() - 13), ">; rel=\"next\"") << link;
        // Cuts the leading `<`, the public URL and the 13-character suffix. For example, with a
        // 9-character URL and a 40-character link, the target is the 17 characters starting at
        // offset 10.
        target = link.substr(1 + PUBLIC_URL.size(), link.size() - 14 - PUBLIC_URL.size());
        // Stops a service that keeps linking forward from looping the test without end.
        ASSERT_LT(pages, 10) << "no end of pages";
    }
    // Three pages and six distinct ids together show that no event was repeated or skipped across
    // pages.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(ids.size(), 6u);
}

// The site's GLN, as the service was given it, is where its boxes were commissioned.
TEST_F(EpcisServiceTest, EventsNameTheSiteTheServiceWasGiven) {
    const std::string key = everything_key();
    // A location id in the GS1 Digital Link form: the public URL, `/414/` and the GLN.
    const std::string site = PUBLIC_URL + "/414/" + SITE_GLN;
    const HttpAnswer commissioned = ask_with_key("GET", "/epcis/events?EQ_bizStep=commissioning", key);
    ASSERT_EQ(commissioned.status, 200) << commissioned.body;
    const auto events = events_of(commissioned);
    // One commissioning event for each of the two boxes.
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_EQ(event.at("readPoint").at("id"), site);
        EXPECT_EQ(event.at("bizLocation").at("id"), site);
    }
    // Every event of this site happens there; none elsewhere.
    const HttpAnswer here = ask_with_key("GET", "/epcis/events?EQ_bizLocation=" + site, key);
    ASSERT_EQ(here.status, 200) << here.body;
    EXPECT_EQ(events_of(here).size(), 6u);
    // The shipping events to partner A also take place at the site, so asking for A's GLN as the
    // location finds nothing.
    const HttpAnswer elsewhere = ask_with_key("GET", "/epcis/events?EQ_bizLocation=" + PUBLIC_URL + "/414/" + PARTNER_A, key);
    ASSERT_EQ(elsewhere.status, 200) << elsewhere.body;
    EXPECT_TRUE(events_of(elsewhere).empty());
}

TEST_F(EpcisServiceTest, HeadAnswersTheGetsHeadersWithoutItsBody) {
    const std::string key = everything_key();
    const HttpAnswer got = ask_with_key("GET", "/epcis/events?perPage=100", key);
    ASSERT_EQ(got.status, 200);
    // A raw connection is used so that HEAD and a following GET travel over the same socket.
    tarnvik::test::HttpConnection connection(serving->service.options().host, serving->service.port());
    ASSERT_TRUE(connection.connected());
    const Headers authorised{{"Authorization", "Bearer " + key}};
    ASSERT_TRUE(connection.send("HEAD", "/epcis/events?perPage=100", "", authorised, true));
    const auto head = connection.receive(true);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Type"), "application/ld+json");
    // The HEAD must announce the same length as the GET body for the same query.
    EXPECT_EQ(head->header("Content-Length"), std::to_string(got.body.size()));
    expect_epcis_headers(*head);
    // Had the HEAD carried a body, the next answer on the connection would start inside it.
    ASSERT_TRUE(connection.send("GET", "/epcis/eventTypes", "", authorised, true));
    const auto next = connection.receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->status, 200);
    // The JSON array comparison is order-sensitive, so the event types must come in this order.
    EXPECT_EQ(body_of(*next), Json::parse(R"(["ObjectEvent", "AggregationEvent"])"));
}

}  // namespace
}  // namespace tarnvik::epcis::test
