/*
 * Tests the pallet page answered at /00/<SSCC>, both through the suite's running service and by
 * calling pallet_view on a connection. PalletTest keeps one database and one service, whose public
 * address and site company name supply the links and the company field. Before each test the six
 * tables are emptied and made again. store_pallet, withdraw and despatch build the state that the
 * other programs would leave: pallets with boxes, deletions logged as the station logs them, and
 * despatched shipments. The tests then check the facts, links, statuses and cache headers the page
 * carries.
 */
#include "verify/pallet_view.h"
#include "verify/verification_page.h"
#include "verify/verification_service.h"
#include "common/gs1.h"
#include "tests/verify/verify_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::verify {
namespace {

const std::string PUBLIC_URL = "https://verify.example.com";
// The markup in the site's company name is there to be seen escaped on the page.
const std::string SITE_COMPANY = "Kestrovan <Alimentos>";
// The batch holds a slash, which Digital Link paths must carry percent-encoded as %2F.
const std::string BATCH = "L7/2024";
const std::string GTIN = "09501101530003";
// The not-found notice, which no found pallet page may carry.
const char* MISSING_NOTICE = "<p class=\"missing\">Registro não encontrado ou QR inválido.</p>";

// Builds the markup of one labelled field as the pages write it. Tests search for it verbatim, so
// its spacing must match the renderer's exactly.
std::string field(const std::string& label, const std::string& value) {
    return "<div class=\"field\"><strong>" + label + "</strong> " + value + "</div>";
}

// Builds an SSCC with extension digit 0, company prefix 7891234 and the given serial reference.
// The tests treat the result as 18 digits with a check digit last.
std::string sscc(long long serial_reference) { return gs1::make_sscc(0, "7891234", serial_reference); }

// A box put on a pallet: its record, and for a GS1 box what the weighing kept beside it.
struct Box {
    std::string token;
    std::string weight;
    // Set only for a GS1 box. store_pallet then also writes a weighing-details row carrying this
    // serial.
    std::optional<std::string> serial;  // a GS1 box
    // Used only when a serial is set. Giving two boxes different dates takes the best-before line
    // off the pallet page.
    db::Param best_before = db::Date{2024, 4, 8};
};

// Two GS1 boxes and one weighed before the batch had a GTIN, all of one batch.
const std::vector<Box> THREE_BOXES{
    {"tok-a", "1.03", "S1aaaaaaaaaaaaaa"},
    {"tok-b", "0.970", "S2bbbbbbbbbbbbbb"},
    {"tok-c", "12,5", std::nullopt},
};

class PalletTest : public ::testing::Test {
protected:
    // One database and one service serve the whole suite, so each test gets clean tables from
    // SetUp rather than a new server.
    static void SetUpTestSuite() {
        database = new test::TestDatabase;
        serving = new test::ServingService({.port = 0, .public_url = PUBLIC_URL, .company_name = SITE_COMPANY});
    }
    // The service is deleted before the database it reads from.
    static void TearDownTestSuite() {
        delete serving;
        delete database;
    }
    // Every test starts from empty tables. The table-driven test also calls this itself between
    // its cases.
    void SetUp() override {
        database->reset();
        for (const char* table : {db::schema::CREATE_REQUESTS, db::schema::CREATE_WEIGHING_DETAILS,
                                  db::schema::CREATE_AUDIT_LOG, db::schema::CREATE_SHIPMENTS,
                                  db::schema::CREATE_PALLETS, db::schema::CREATE_PALLET_BOXES})
            database->execute(table);
    }

    // A pallet of `state` with the boxes, added in their order; returns its id.
    static long long store_pallet(const std::string& state, const db::Param& code, const std::vector<Box>& boxes,
                                  const db::Param& company_name = db::Null{}) {
        // Any state other than open counts as closed, and only then are the closing time and the
        // closing actor filled in.
        const bool closed = state != "open";
        const long long pallet = static_cast<long long>(
            database
                ->execute("INSERT INTO pallets (state, sscc, batch, created_by, closed_at, closed_by, company_name) "
                          "VALUES (?, ?, ?, 'office', ?, ?, ?)",
                          {state, code, BATCH, closed ? db::Param(std::string("2024-03-10 08:30:00")) : db::Null{},
                           closed ? db::Param(std::string("office")) : db::Null{}, company_name})
                .insert_id);
        // Each box's added_at is one second later than the previous box's, so the boxes keep the
        // order they were given in.
        int second = 0;
        for (const Box& box : boxes) {
            // Every box gets a record of the pallet's batch. Only a GS1 box also gets the details
            // row that gives it a GTIN, a serial and a best-before date.
            test::store_record(*database, {.token = box.token, .batch = BATCH, .weight = box.weight});
            if (box.serial)
                test::store_details(*database, {.token = box.token, .serial = *box.serial, .best_before = box.best_before});
            database->execute("INSERT INTO pallet_boxes (qr_token, pallet_id, added_at, added_by) VALUES (?, ?, ?, 'op1')",
                              {box.token, pallet, "2024-03-09 10:00:0" + std::to_string(second++)});
        }
        return pallet;
    }

    // What the station's Delete leaves of a box's record.
    static void withdraw(const std::string& token) {
        // The row is read before the delete because the audit entry must carry its id, batch,
        // weight, amount and date. at(0) throws if the token has no record.
        const auto record = database->execute("SELECT id, batch, weight, Amount, date FROM requests WHERE qr_token = ?",
                                              {token}).rows.at(0);
        // The details row is left in place, so a withdrawn GS1 box can still be linked by its
        // serial.
        database->execute("DELETE FROM requests WHERE qr_token = ?", {token});
        database->execute("INSERT INTO audit_log (time, program, actor, action, record_id, qr_token, batch, weight, "
                          "Amount, date) VALUES ('2024-03-11 09:00:00', 'station', 'op1', 'delete', ?, ?, ?, ?, ?, ?)",
                          {record["id"].integer(), token, record["batch"].text(), record["weight"].text(),
                           record["Amount"].integer(), record["date"].date()});
    }

    // Adds a despatched shipment to the given city and moves the pallet onto it. The recipient's
    // name and street written here must never reach the page.
    static void despatch(long long pallet, const std::string& city) {
        const long long shipment = static_cast<long long>(
            database
                ->execute("INSERT INTO shipments (state, recipient_name, recipient_street, recipient_city, "
                          "despatch_date, created_by, despatched_at, despatched_by) VALUES ('despatched', 'Mercado "
                          "Central', 'Av. Central 1', ?, '2024-03-12', 'office', '2024-03-12 07:15:00', 'office')",
                          {city})
                .insert_id);
        database->execute("UPDATE pallets SET state = 'despatched', shipment_id = ? WHERE id = ?", {shipment, pallet});
    }

    // Sends a GET to the suite's service with any extra headers. An empty optional means no answer
    // came back.
    static std::optional<test::HttpAnswer> get(const std::string& path,
                                               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return test::http_request(serving->service.options().host, serving->service.port(), "GET", path, {}, headers);
    }

    static inline test::TestDatabase* database = nullptr;
    static inline test::ServingService* serving = nullptr;
};

void expect_shown(const std::string& page, const std::vector<std::string>& shown) {
    for (const std::string& text : shown) EXPECT_NE(page.find(text), std::string::npos) << text << " in\n" << page;
}

void expect_not_shown(const std::string& page, const std::vector<std::string>& hidden) {
    for (const std::string& text : hidden) EXPECT_EQ(page.find(text), std::string::npos) << text << " in\n" << page;
}

// The links as they appear in the page source, with & written as &amp;. In the query, 3103 carries
// the weight in thousandths of a kilogram, so 1.03 becomes 001030. 13 and 15 carry the packing and
// best-before days as GS1 YYMMDD values.
const std::string LINK_A = PUBLIC_URL + "/01/" + GTIN + "/10/L7%2F2024/21/S1aaaaaaaaaaaaaa?3103=001030&amp;13=240309&amp;15=240408";
const std::string LINK_B = PUBLIC_URL + "/01/" + GTIN + "/10/L7%2F2024/21/S2bbbbbbbbbbbbbb?3103=000970&amp;13=240309&amp;15=240408";
// A box without a serial is linked by its token instead of by a Digital Link.
const std::string LINK_C = PUBLIC_URL + "/request/tok-c";

TEST_F(PalletTest, AClosedPalletShowsItsFactsAndLinksEveryBoxToItsOwnPage) {
    store_pallet("closed", sscc(42), THREE_BOXES);
    const auto answer = get("/00/" + sscc(42));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("Content-Type"), "text/html; charset=utf-8");
    test::expect_safe_headers(*answer);
    const std::string& page = answer->body;
    // Lists the expected pieces in page order. The net weight is 1.03 + 0.970 + 12.5 = 14.500 kg,
    // shown with a decimal comma and three decimals.
    const std::vector<std::string> in_order{
        "<title>Verificação de Palete</title>",
        field("Empresa:", "Kestrovan &lt;Alimentos&gt;"),
        field("SSCC:", sscc(42)),
        field("Produto:", "Açúcar mascavo"),
        field("GTIN:", GTIN),
        field("Lote:", "L7/2024"),
        field("Caixas:", "3"),
        field("Peso Líq.:", "14,500 kg"),
        field("Fechada em:", "10/03/2024 08:30"),
        "<li><a href=\"" + LINK_A + "\">S1aaaaaaaaaaaaaa</a> 1,030 kg</li>",
        "<li><a href=\"" + LINK_B + "\">S2bbbbbbbbbbbbbb</a> 0,970 kg</li>",
        "<li><a href=\"" + LINK_C + "\">tok-c</a> 12,500 kg</li>",
    };
    // Each piece must start no earlier than the one before it.
    std::size_t previous = 0;
    for (const std::string& expected : in_order) {
        const auto at = page.find(expected);
        ASSERT_NE(at, std::string::npos) << expected << " in\n" << page;
        EXPECT_GE(at, previous) << expected << " out of order";
        previous = at;
    }
    // A box without a best-before date leaves the pallet without one; no shipment, no despatch.
    expect_not_shown(page, {"Consumir de preferência", "Expedição:", "Destino:", "retirada", MISSING_NOTICE});

    // Each link is answered by the service with the box's own page.
    for (std::string link : {LINK_A, LINK_B, LINK_C}) {
        SCOPED_TRACE(link);
        // Turns the page's &amp; back into & so the link is requested as a browser would follow
        // it.
        for (std::size_t at; (at = link.find("&amp;")) != std::string::npos;) link.replace(at, 5, "&");
        // The request path is the link with the public address removed.
        const auto box = get(link.substr(PUBLIC_URL.size()));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->status, 200);
        EXPECT_NE(box->body.find(field("Lote:", "L7/2024")), std::string::npos) << box->body;
    }
}

// What the pallet shows, by what its boxes and its row hold.
TEST_F(PalletTest, TheFactsComeFromTheBoxesStillThereAndThePalletsRow) {
    // The two GS1 boxes, which share the default best-before date.
    const std::vector<Box> gs1_only{THREE_BOXES[0], THREE_BOXES[1]};
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    } cases[] = {
        {"every box of one best-before date",
         [&] { store_pallet("closed", sscc(7), gs1_only); },
         {field("Consumir de preferência antes de:", "08/04/2024"), field("Caixas:", "2"),
          field("Peso Líq.:", "2,000 kg"), field("GTIN:", GTIN)},
         {}},
        {"boxes of two best-before dates",
         [&] {
             std::vector<Box> boxes = gs1_only;
             // Moving one box's date by a day leaves the pallet without a single best-before date,
             // so the line disappears.
             boxes[1].best_before = db::Date{2024, 4, 9};
             store_pallet("closed", sscc(7), boxes);
         },
         {field("Caixas:", "2")},
         {"Consumir de preferência"}},
        {"the box without a date withdrawn",
         [&] {
             store_pallet("closed", sscc(7), THREE_BOXES);
             // tok-c is the only box without a date. Once it is withdrawn, the two remaining boxes
             // share one date again, so the line returns. The count drops to 2 and the weight to
             // 1.03 + 0.970 = 2.000 kg.
             withdraw("tok-c");
         },
         {field("Consumir de preferência antes de:", "08/04/2024"), field("Caixas:", "2"),
          field("Peso Líq.:", "2,000 kg"),
          "<li><a href=\"" + LINK_C + "\">tok-c</a> <span class=\"missing\">retirada em 11/03/2024</span></li>"},
         {"12,500 kg"}},
        {"no GS1 box: the batch stands for the product",
         [&] { store_pallet("closed", sscc(7), {THREE_BOXES[2]}); },
         {field("Produto:", "L7/2024"), field("Lote:", "L7/2024"), field("Caixas:", "1"),
          field("Peso Líq.:", "12,500 kg")},
         {"GTIN:", "Consumir de preferência"}},
        {"no box on it",
         [&] { store_pallet("closed", sscc(7), {}); },
         {field("Produto:", "L7/2024"), field("Caixas:", "0"), field("Peso Líq.:", "0,000 kg")},
         {"<ul", "GTIN:"}},
        {"the company block kept with the pallet",
         [&] { store_pallet("closed", sscc(7), gs1_only, std::string("Tarnvik & Filhos")); },
         {field("Empresa:", "Tarnvik &amp; Filhos")},
         {"Kestrovan"}},
        {"a weight that is no number",
         [&] { store_pallet("closed", sscc(7), {{"tok-x", "about 3", std::nullopt}}); },
         {field("Peso Líq.:", "None"), "<li><a href=\"" + PUBLIC_URL + "/request/tok-x\">tok-x</a> about 3</li>"},
         {}},
        {"a token holding markup",
         [&] { store_pallet("closed", sscc(7), {{"<b>t&1</b>", "1", std::nullopt}}); },
         {"<li><a href=\"" + PUBLIC_URL + "/request/%3Cb%3Et%261%3C%2Fb%3E\">&lt;b&gt;t&amp;1&lt;/b&gt;</a>"},
         {"<b>"}},
    };
    // pallet_view is called directly on a connection of its own. It is given the same public
    // address and site company name the suite's service uses.
    db::Connection connection(database->settings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the fixture's SetUp to empty the tables, because all cases run inside one test and
        // each one stores sscc(7).
        SetUp();
        c.arrange();
        // Every case answers 200; the cases differ only in what the page shows or hides. For
        // example, one weight that is no number turns the net weight into None, while that box's
        // line shows the weight as stored.
        const auto answer = pallet_view(connection, sscc(7), {PUBLIC_URL, SITE_COMPANY});
        EXPECT_EQ(answer.status, 200);
        expect_shown(answer.body, c.shown);
        expect_not_shown(answer.body, c.hidden);
    }
}

// A box whose record was deleted at the station stays listed, marked and linked to its
// page, and is neither counted nor weighed.
TEST_F(PalletTest, AWithdrawnBoxIsMarkedAndNotCounted) {
    // Withdrawing tok-a takes it out of the count and the weight: 0.970 + 12.5 = 13.470 kg.
    store_pallet("closed", sscc(42), THREE_BOXES);
    withdraw("tok-a");
    const auto answer = get("/00/" + sscc(42));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    expect_shown(answer->body,
                 {field("Caixas:", "2"), field("Peso Líq.:", "13,470 kg"),
                  "<li><a href=\"" + LINK_A + "\">S1aaaaaaaaaaaaaa</a> <span class=\"missing\">retirada em "
                  "11/03/2024</span></li>",
                  "<li><a href=\"" + LINK_B + "\">S2bbbbbbbbbbbbbb</a> 0,970 kg</li>"});
    // Its label's address, made from what the deletion kept, answers the withdrawn page.
    std::string link = LINK_A.substr(PUBLIC_URL.size());
    // Turns &amp; back into & before the request, as the browser would.
    for (std::size_t at; (at = link.find("&amp;")) != std::string::npos;) link.replace(at, 5, "&");
    const auto box = get(link);
    ASSERT_TRUE(box);
    // The link still finds the details kept beside the deleted record, so it answers 410 Gone
    // rather than 404.
    EXPECT_EQ(box->status, 410);
}

TEST_F(PalletTest, ADespatchedPalletShowsItsShipmentsDateAndCity) {
    const long long pallet = store_pallet("closed", sscc(42), THREE_BOXES);
    // The city holds markup, so the page must show it escaped.
    despatch(pallet, "1000-001 Lisboa <Norte>");
    const auto answer = get("/00/" + sscc(42));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    expect_shown(answer->body, {field("Expedição:", "12/03/2024"), field("Destino:", "1000-001 Lisboa &lt;Norte&gt;"),
                                field("Caixas:", "3")});
    // Of the shipment, only the despatch date and the city are shown.
    expect_not_shown(answer->body, {"Mercado Central", "Av. Central"});
}

TEST_F(PalletTest, OnlyTheSsccOfAClosedOrDespatchedPalletIsFound) {
    store_pallet("closed", sscc(42), THREE_BOXES);
    store_pallet("open", sscc(43), {{"tok-open", "1", std::nullopt}});
    std::string wrong_check = sscc(42);
    // Changing the last digit, with 9 wrapping to 0, keeps the length and the digit form but makes
    // the check digit wrong.
    wrong_check.back() = wrong_check.back() == '9' ? '0' : static_cast<char>(wrong_check.back() + 1);
    const std::vector<std::string> paths{
        "/00/" + sscc(44),              // never given
        "/00/" + sscc(43),              // an open pallet
        "/00/" + wrong_check,
        "/00/" + sscc(42).substr(1),    // 17 digits
        "/00/" + sscc(42) + "0",        // 19 digits
        "/00/" + sscc(42) + "/",
        "/00/" + sscc(42) + "/extra",
        "/00/%3" + sscc(42).substr(1),  // a digit percent-encoded
        "/00/ABCDEFGHIJKLMNOPQR",
        "/00/",
        "/00/" + sscc(42).substr(0, 17) + "'",
    };
    // Each wrong path gets exactly the record not-found page with status 404, never the server's
    // generic 404.
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const auto answer = get(path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(answer->header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(answer->body, render_not_found_page());
        test::expect_safe_headers(*answer);
    }
    // A query string does not stop the SSCC from being found.
    EXPECT_EQ(get("/00/" + sscc(42) + "?source=label")->status, 200);

    // A database that has no pallets yet.
    database->reset();
    // Only the requests table exists now, so the missing pallets table must answer 404, not 500.
    database->execute(db::schema::CREATE_REQUESTS);
    EXPECT_EQ(get("/00/" + sscc(42))->status, 404);
}

// The page changes with its boxes and its shipment, so a tag is only confirmed by the
// page as it is now, never from memory.
TEST_F(PalletTest, AnIfNoneMatchIsAnswered304OnlyWhileThePageIsUnchanged) {
    // A service of its own with cache_seconds 45, so its answers carry an ETag and max-age=45.
    test::ServingService own({.port = 0, .cache_seconds = 45, .public_url = PUBLIC_URL});
    const long long pallet = store_pallet("closed", sscc(42), THREE_BOXES);
    const std::string path = "/00/" + sscc(42);
    const auto conditional = [&](const std::string& etag) {
        return test::http_request(own.service.options().host, own.service.port(), "GET", path, {},
                                  {{"If-None-Match", etag}});
    };
    const auto first = own.get(path);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    test::expect_safe_headers(*first, 45);
    std::string etag = first->header("ETag");

    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"a box withdrawn", [] { withdraw("tok-b"); }},
        {"a box taken off", [] { database->execute("DELETE FROM pallet_boxes WHERE qr_token = 'tok-c'"); }},
        {"the pallet despatched", [&] { despatch(pallet, "Porto"); }},
    };
    // Each round first confirms the current tag, then changes what the page is built from. It then
    // checks that the same tag now brings the full page with a new tag, and carries that new tag
    // into the next round.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const auto unchanged = conditional(etag);
        ASSERT_TRUE(unchanged);
        EXPECT_EQ(unchanged->status, 304);
        EXPECT_EQ(unchanged->body, "");
        EXPECT_EQ(unchanged->header("ETag"), etag);
        EXPECT_EQ(unchanged->header("Cache-Control"), "max-age=45");

        c.change();
        const auto changed = conditional(etag);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->status, 200);
        EXPECT_NE(changed->header("ETag"), etag);
        // The tag is computed from the body, so a plain GET of the same page carries the same tag.
        EXPECT_EQ(changed->header("ETag"), etag_of(changed->body));
        EXPECT_EQ(changed->header("ETag"), test::http_request(own.service.options().host, own.service.port(), "GET",
                                                              path)->header("ETag"))
            << "the same page, the same tag";
        etag = changed->header("ETag");
    }
    // Asked the database each time: a pallet held in a locked table is not confirmed.
    test::ServingService bounded({.port = 0, .answer_within = std::chrono::milliseconds(500), .cache_seconds = 45});
    // A second service whose requests may wait no more than 500 ms for an answer.
    const auto before = bounded.get(path);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->status, 200);
    db::Connection locker(database->settings());
    // A write lock on pallets, taken from another connection, blocks the lookup a conditional
    // request needs. The request therefore runs into the bound and gets 503 with Retry-After 1,
    // not a 304 from memory.
    locker.execute("LOCK TABLES pallets WRITE");
    const auto held = test::http_request(bounded.service.options().host, bounded.service.port(), "GET", path, {},
                                         {{"If-None-Match", before->header("ETag")}});
    // The lock is released as soon as the answer is in, so the tables stay usable for the rest of
    // the suite.
    locker.execute("UNLOCK TABLES");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 503);
    EXPECT_EQ(held->header("Retry-After"), "1");
    test::expect_safe_headers(*held);
}

TEST_F(PalletTest, WithoutCacheSecondsNothingMayBeKept) {
    test::ServingService own({.port = 0, .cache_seconds = 0});
    store_pallet("closed", sscc(42), THREE_BOXES);
    const auto answer = own.get("/00/" + sscc(42));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The answer is checked against the protective headers for a cache time of 0, under which
    // nothing may be kept.
    test::expect_safe_headers(*answer, 0);
}

TEST_F(PalletTest, WritingMethodsOnThePalletRouteAreRefused) {
    store_pallet("closed", sscc(42), THREE_BOXES);
    // The pallet route refuses each writing method with 405, as the record route does.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        const auto answer = serving->request(method, "/00/" + sscc(42));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 405) << method;
    }
}

}  // namespace
}  // namespace tarnvik::verify
