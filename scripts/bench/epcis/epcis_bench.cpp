// Times the EPCIS query interface over a million stored boxes, beside the plain SQL that
// reads the same records, in one run:
//   - a page of 100 events for MATCH_anyEPC of one box, and for the first page of a lot;
//   - a partner's poll by record time, with nothing new and with a page of new boxes;
//   - a recall: every event of a 10,000-box lot, page after page through the Link headers.
// Fills the database it is pointed at (TARNVIK_DB_*) once; a later run finds the rows there.
//
//   epcis_bench [--boxes 1000000] [--lot-size 10000] [--samples 300] [--per-page 1000]
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "common/db/settings.h"
#include "common/epcis/answer.h"
#include "common/gs1.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarnvik;
using Clock = std::chrono::steady_clock;

namespace {

// Base of the box EPCs and of the request address passed to epcis::answer.
const std::string PUBLIC_URL = "https://trace.example.com";
const std::string GTIN = "09501101530003";
// Rows per multi-row INSERT; the buffers hold params, so each flush test multiplies this by the
// column count.
constexpr int ROWS_PER_INSERT = 1000;
constexpr int BOXES_PER_PALLET = 50;

struct Options {
    long long boxes = 1000000;
    long long lot_size = 10000;
    int samples = 300;
    int per_page = 1000;
};

// Zero-padded to ten digits: box 42 gives bench-0000000042.
std::string token_of(long long i) {
    char text[40];
    std::snprintf(text, sizeof text, "bench-%010lld", i);
    return text;
}
std::string serial_of(long long i) { return "S" + std::to_string(i); }
// Integer division groups consecutive boxes: with lot_size 10000, boxes 0 to 9999 are LOT-0 and
// box 25000 is LOT-2.
std::string lot_of(long long i, const Options& options) { return "LOT-" + std::to_string(i / options.lot_size); }

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
    double p50 = 0, p99 = 0, max = 0;
};
// Takes a copy and sorts it; percentile q is the element at q * size, capped at the last. With 300
// samples, p50 is element 150 and p99 is element 297.
Spread spread(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]; };
    return {at(0.50), at(0.99), times.back()};
}

void insert_rows(db::Connection& connection, const std::string& head, const std::string& row_marks, int columns,
                 std::vector<db::Param>& params) {
    // With nothing buffered no statement is sent, since an INSERT with no rows is not valid SQL.
    if (params.empty()) return;
    const std::size_t rows = params.size() / static_cast<std::size_t>(columns);
    std::string sql = head;
    // One row mark per row, the first after a space and the rest after commas: two rows give head
    // (?, ?), (?, ?).
    for (std::size_t i = 0; i < rows; ++i) sql += (i ? ", " : " ") + row_marks;
    connection.execute(sql, params);
    // Cleared so the caller's buffer starts the next batch empty.
    params.clear();
}

// Boxes over 100 days, a lot per lot_size boxes; every 5th box on a closed pallet of 50, one
// pallet in 100 despatched; one box in 1,000 withdrawn.
void fill(db::Connection& connection, const Options& options) {
    std::printf("filling %lld boxes (multi-row INSERTs of %d)...\n", options.boxes, ROWS_PER_INSERT);
    const auto start = Clock::now();
    // A MySQL session setting that skips secondary unique-index checks during the bulk load; it is
    // set back to 1 after the last insert.
    connection.execute("SET unique_checks = 0");
    std::vector<db::Param> requests, details;
    for (long long i = 0; i < options.boxes; ++i) {
        // Dates cycle through months and days: box 100 is packed 2024-04-17 (month 1 + 3, day 1 +
        // 16).
        const db::Date packed{2024, 1 + static_cast<int>((i / 31) % 12), 1 + static_cast<int>(i % 28)};
        requests.insert(requests.end(), {token_of(i), lot_of(i, options), std::string("1.250"), packed});
        // Stored on its packing day, a few seconds after the box before it.
        char stored_at[32];
        // Seven seconds per box, wrapping at a day: box 100 is stored at 00:11:40.
        const long long second = (i * 7) % 86400;
        std::snprintf(stored_at, sizeof stored_at, "%s %02lld:%02lld:%02lld", packed.iso().c_str(), second / 3600,
                      (second / 60) % 60, second % 60);
        details.insert(details.end(), {token_of(i), GTIN, serial_of(i), db::Date{2025, 1, 1}, std::string(stored_at)});
        // Four params per row, so this flushes every 1000 boxes; the details buffer, at five per
        // row, holds the same 1000 boxes.
        if (requests.size() == ROWS_PER_INSERT * 4u) {
            // Both tables' batches go in one transaction, so each box's request row and details
            // row are stored together.
            connection.begin();
            insert_rows(connection, "INSERT INTO requests (qr_token, batch, weight, date, Users, Amount) VALUES",
                        "(?, ?, ?, ?, 'bench', 1)", 4, requests);
            insert_rows(connection,
                        "INSERT INTO weighing_details (qr_token, gtin, serial, best_before, stored_at, tare, source) "
                        "VALUES",
                        "(?, ?, ?, ?, ?, 0, 'typed')", 5, details);
            connection.commit();
        }
        if (i % 100000 == 99999) std::printf("  %lld boxes, %.0f s\n", i + 1, ms_since(start) / 1000);
    }
    // Flushes the last partial batch of fewer than 1000 boxes.
    connection.begin();
    insert_rows(connection, "INSERT INTO requests (qr_token, batch, weight, date, Users, Amount) VALUES",
                "(?, ?, ?, ?, 'bench', 1)", 4, requests);
    insert_rows(connection,
                "INSERT INTO weighing_details (qr_token, gtin, serial, best_before, stored_at, tare, source) VALUES",
                "(?, ?, ?, ?, ?, 0, 'typed')", 5, details);
    connection.commit();

    // Every 5th box, 50 to a pallet: 1,000,000 boxes give 4000 pallets.
    const long long pallets = options.boxes / 5 / BOXES_PER_PALLET;
    // The only shipment; the despatched pallets below name shipment id 1.
    connection.execute("INSERT INTO shipments (state, recipient_name, recipient_street, recipient_city, recipient_gln, "
                       "order_number, despatch_date, created_by, despatched_at, despatched_by) VALUES ('despatched', "
                       "'Mercado', 'Rua 1', 'Porto', '5412345000013', 'PO-1', '2024-12-01', 'bench', "
                       "'2024-12-01 07:00:00', 'bench')");
    std::vector<db::Param> pallet_rows, box_rows, audit_rows;
    for (long long p = 0; p < pallets; ++p) {
        // One SSCC per pallet, from extension 0, "7891234" and p + 1.
        const std::string sscc = gs1::make_sscc(0, "7891234", p + 1);
        const std::string closed = "2024-12-01 06:00:00";
        pallet_rows.insert(pallet_rows.end(), {p + 1, std::string(p % 100 == 0 ? "despatched" : "closed"), sscc,
                                               closed, p % 100 == 0 ? db::Param(1LL) : db::Param(db::Null{})});
        audit_rows.insert(audit_rows.end(), {std::string(closed), std::string("close_pallet"), p + 1, sscc});
        for (long long b = 0; b < BOXES_PER_PALLET; ++b)
            box_rows.insert(box_rows.end(), {token_of((p * BOXES_PER_PALLET + b) * 5), p + 1});
        // Two params per box, so this flushes after 1000 boxes, which is every 20 pallets,
        // together with their pallet and audit rows.
        if (box_rows.size() >= ROWS_PER_INSERT * 2u) {
            insert_rows(connection,
                        "INSERT INTO pallets (id, state, sscc, closed_at, shipment_id, created_by, closed_by) VALUES",
                        "(?, ?, ?, ?, ?, 'bench', 'bench')", 5, pallet_rows);
            insert_rows(connection, "INSERT INTO pallet_boxes (qr_token, pallet_id, added_by) VALUES",
                        "(?, ?, 'bench')", 2, box_rows);
            insert_rows(connection,
                        "INSERT INTO audit_log (time, action, record_id, qr_token, program, actor) VALUES",
                        "(?, ?, ?, ?, 'admin', 'bench')", 4, audit_rows);
        }
    }
    // The pallets left after the last full batch.
    insert_rows(connection, "INSERT INTO pallets (id, state, sscc, closed_at, shipment_id, created_by, closed_by) VALUES",
                "(?, ?, ?, ?, ?, 'bench', 'bench')", 5, pallet_rows);
    insert_rows(connection, "INSERT INTO pallet_boxes (qr_token, pallet_id, added_by) VALUES", "(?, ?, 'bench')", 2,
                box_rows);
    insert_rows(connection, "INSERT INTO audit_log (time, action, record_id, qr_token, program, actor) VALUES",
                "(?, ?, ?, ?, 'admin', 'bench')", 4, audit_rows);
    // One box in a thousand withdrawn, as the station's Delete leaves it.
    connection.execute(
        "INSERT INTO audit_log (time, program, actor, action, record_id, qr_token, Users, batch, weight, Amount, date) "
        "SELECT '2024-12-02 09:00:00', 'station', 'bench', 'delete', id, qr_token, Users, batch, weight, Amount, date "
        "FROM requests WHERE id % 1000 = 3");
    // Must follow the copy above, which reads the rows deleted here; weighing_details keeps every
    // box, so its count still equals --boxes.
    connection.execute("DELETE FROM requests WHERE id % 1000 = 3");
    connection.execute("SET unique_checks = 1");
    // Refreshes the index statistics so query plans are chosen for the filled tables.
    connection.execute("ANALYZE TABLE requests, weighing_details, pallets, pallet_boxes, audit_log, shipments");
    std::printf("filled in %.0f s\n", ms_since(start) / 1000);
}

// Follows a page's Link header. The text from its second character up to '>' is taken as the next
// page's URL, and its query is split at '&' and '=' into decoded parameters. No header means this
// was the last page.
std::optional<std::vector<epcis::QueryParameter>> next_query(const epcis::EpcisAnswer& answer) {
    const std::string link = answer.header("Link");
    if (link.empty()) return std::nullopt;
    const std::string url = link.substr(1, link.find('>') - 1);
    std::vector<epcis::QueryParameter> query;
    std::string rest = url.substr(url.find('?') + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string pair = rest.substr(0, amp);
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        query.push_back({gs1::percent_decode(pair.substr(0, eq)).value_or(""),
                         gs1::percent_decode(pair.substr(eq + 1)).value_or("")});
    }
    return query;
}

std::size_t event_count(const epcis::EpcisAnswer& answer) {
    // Counts the events at epcisBody.queryResults.resultsBody.eventList of the JSON-LD body.
    const auto body = epcis::Json::parse(answer.body);
    return body.at("epcisBody").at("queryResults").at("resultsBody").at("eventList").size();
}

void print_row(const char* what, const Spread& ours, const Spread& plain) {
    // Columns: EPCIS p50 p99 max, plain SQL p50 p99 max, then EPCIS p99 divided by plain p99, or 0
    // when the plain p99 is 0.
    std::printf("%-34s %9.2f %9.2f %9.2f   %9.2f %9.2f %9.2f   %6.1fx\n", what, ours.p50, ours.p99, ours.max, plain.p50,
                plain.p99, plain.max, plain.p99 > 0 ? ours.p99 / plain.p99 : 0.0);
}

}  // namespace

int run(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it happens, also into a file
    Options options;
    // Options come in name/value pairs; a lone last argument is ignored, and atoll reads a
    // non-number as 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long long value = std::atoll(argv[i + 1]);
        if (name == "--boxes") options.boxes = value;
        else if (name == "--lot-size") options.lot_size = value;
        else if (name == "--samples") options.samples = static_cast<int>(value);
        else if (name == "--per-page") options.per_page = static_cast<int>(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            return 2;
        }
    }
    // Connects with the program role's settings and creates any missing schema before counting.
    db::Connection connection(db::load_connection_settings(db::ConnectionRole::Program));
    db::ensure_schema(connection);
    // Counted in weighing_details, which the fill never deletes from, so a filled database matches
    // --boxes exactly.
    const long long stored = connection.execute("SELECT COUNT(*) FROM weighing_details").rows.at(0)[0].integer();
    // An equal count reuses the rows and zero fills the database; any other count is refused
    // rather than mixed with a new fill.
    if (stored != options.boxes) {
        if (stored != 0) {
            std::fprintf(stderr, "the database holds %lld boxes, not %lld: start from an empty one\n", stored,
                         options.boxes);
            return 2;
        }
        fill(connection, options);
    }
    const long long live = connection.execute("SELECT COUNT(*) FROM requests").rows.at(0)[0].integer();
    // Withdrawn boxes are the ones deleted from requests.
    std::printf("%lld boxes stored (%lld withdrawn), %lld pallets\n", options.boxes, options.boxes - live,
                connection.execute("SELECT COUNT(*) FROM pallets").rows.at(0)[0].integer());

    const epcis::EpcisSite site{PUBLIC_URL, "9501101000001"};
    auto ask = [&](const std::string& path, const std::vector<epcis::QueryParameter>& query) {
        // Each call is a GET of the path with its query, Scope::everything() and PUBLIC_URL +
        // "/epcis", answered with this connection and site.
        return epcis::answer({"GET", path, query, epcis::Scope::everything(), PUBLIC_URL + "/epcis"}, connection, site);
    };
    // A fixed seed, so every run samples the same boxes and lots.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<long long> any_box(0, options.boxes - 1);
    // Rounded up: 1,000,000 boxes in lots of 10,000 give 100 lots, and one box more gives 101.
    const long long lots = (options.boxes + options.lot_size - 1) / options.lot_size;
    std::uniform_int_distribution<long long> any_lot(0, lots - 1);

    // Warm the caches once, as a running service has them.
    connection.execute("SELECT COUNT(*) FROM requests FORCE INDEX (requests_batch_date)");
    connection.execute("SELECT COUNT(*) FROM weighing_details");

    std::vector<double> ours_epc, plain_epc, ours_lot, plain_lot;
    std::size_t events_seen = 0;
    for (int i = 0; i < options.samples; ++i) {
        const long long box = any_box(random);
        // The box's EPC in GS1 Digital Link form: <PUBLIC_URL>/01/<GTIN>/21/<serial>.
        const std::string epc = PUBLIC_URL + "/01/" + GTIN + "/21/" + serial_of(box);
        const std::string lot = "LOT-" + std::to_string(any_lot(random));
        // Whichever runs first finds the records' pages cold: take turns.
        auto epcis_epc = [&] {
            const auto start = Clock::now();
            const auto answer = ask("/events", {{"MATCH_anyEPC", epc}, {"perPage", "100"}});
            ours_epc.push_back(ms_since(start));
            if (answer.status != 200) throw std::runtime_error("MATCH_anyEPC answered " + answer.body);
            events_seen += event_count(answer);
        };
        auto plain_epc_query = [&] {
            const auto start = Clock::now();
            connection.execute(
                "SELECT r.id, r.qr_token, r.batch, r.weight, r.date, d.gtin, d.serial, d.best_before "
                "FROM weighing_details d JOIN requests r ON r.qr_token = d.qr_token WHERE d.serial = ? AND d.gtin = ?",
                {serial_of(box), GTIN});
            plain_epc.push_back(ms_since(start));
        };
        auto epcis_lot = [&] {
            const auto start = Clock::now();
            const auto page = ask("/events", {{"EQ_ILMD_cbvmda:lotNumber", lot}, {"perPage", "100"}});
            ours_lot.push_back(ms_since(start));
            // The first page of a lot must be full here; anything else aborts the run through
            // main's handler.
            if (page.status != 200 || event_count(page) != 100) throw std::runtime_error("lot page: " + page.body);
        };
        auto plain_lot_query = [&] {
            const auto start = Clock::now();
            connection.execute(
                "SELECT r.id, r.qr_token, r.batch, r.weight, r.date, d.gtin, d.serial, d.best_before FROM requests r "
                "LEFT JOIN weighing_details d ON d.qr_token = r.qr_token WHERE r.batch = ? ORDER BY r.date, r.id "
                "LIMIT 100",
                {lot});
            plain_lot.push_back(ms_since(start));
        };
        // Even samples run EPCIS first and odd ones run plain SQL first, so each side finds cold
        // pages in half the samples.
        if (i % 2 == 0) {
            epcis_epc();
            plain_epc_query();
            epcis_lot();
            plain_lot_query();
        } else {
            plain_epc_query();
            epcis_epc();
            plain_lot_query();
            epcis_lot();
        }
    }
    std::printf("\n%d samples, each pair in turns (the first of a pair finds the pages cold)\n"
                "milliseconds per request                EPCIS answer (p50 p99 max)      plain SQL (p50 p99 max)   p99 ratio\n",
                options.samples);
    print_row("page of 100, MATCH_anyEPC (1 box)", spread(ours_epc), spread(plain_epc));
    print_row("page of 100, lot (first page)", spread(ours_lot), spread(plain_lot));
    // events_seen summed every MATCH_anyEPC page's events; this prints their mean per sample.
    std::printf("(MATCH_anyEPC pages held %.1f events on average: the box, its pallet's packing, a shipment)\n",
                static_cast<double>(events_seen) / options.samples);

    // A partner's poll by record time: what was stored since its last poll, in record time
    // order; with nothing new, and when the latest hundred boxes or so are new.
    const std::string latest = connection.execute("SELECT DATE_FORMAT(stored_at, '%Y-%m-%d %H:%i:%s') FROM "
                                                  "weighing_details ORDER BY stored_at DESC LIMIT 1 OFFSET 99")
                                   .rows.at(0)[0]
                                   .text();
    // One second past the newest stored_at, so a poll from it finds nothing.
    const std::string after_latest = connection.execute("SELECT DATE_FORMAT(MAX(stored_at) + INTERVAL 1 SECOND, "
                                                        "'%Y-%m-%d %H:%i:%s') FROM weighing_details").rows.at(0)[0].text();
    const std::string zone = epcis::database_offset(connection).text();
    // Turns "2024-12-28 23:59:53" into "2024-12-28T23:59:53.000" followed by the database's zone
    // offset text.
    auto as_time = [&](const std::string& local) { return local.substr(0, 10) + "T" + local.substr(11) + ".000" + zone; };
    // The second case starts at the 100th newest stored_at (OFFSET 99), so about a hundred boxes
    // count as new.
    for (const auto& [what, since] : {std::pair{"poll by recordTime, nothing new", after_latest},
                                      std::pair{"poll by recordTime, page of 100", latest}}) {
        std::vector<double> ours, plain;
        for (int i = 0; i < options.samples; ++i) {
            auto epcis_poll = [&] {
                const auto start = Clock::now();
                // GE_recordTime in ascending recordTime order with pages of 100, the way a partner
                // asks for what is new.
                const auto page = ask("/events", {{"GE_recordTime", as_time(since)},
                                                  {"orderBy", "recordTime"},
                                                  {"orderDirection", "ASC"},
                                                  {"perPage", "100"}});
                ours.push_back(ms_since(start));
                if (page.status != 200) throw std::runtime_error("poll: " + page.body);
            };
            auto plain_poll = [&] {
                const auto start = Clock::now();
                connection.execute(
                    "SELECT r.id, r.qr_token, r.batch, r.weight, r.date, d.gtin, d.serial, d.best_before, d.stored_at "
                    "FROM weighing_details d JOIN requests r ON r.qr_token = d.qr_token WHERE d.stored_at >= ? "
                    "ORDER BY d.stored_at, r.id LIMIT 100",
                    {since});
                plain.push_back(ms_since(start));
            };
            if (i % 2 == 0) {
                epcis_poll();
                plain_poll();
            } else {
                plain_poll();
                epcis_poll();
            }
        }
        print_row(what, spread(ours), spread(plain));
    }

    // The recall: every event of one lot, page after page, against one plain SELECT of its rows.
    const std::string recall_lot = "LOT-" + std::to_string(lots / 2);
    // Recalls the middle lot (LOT-50 with 100 lots) twice: once with pages of 100 and once with
    // --per-page.
    for (const int per_page : {100, options.per_page}) {
        auto start = Clock::now();
        // Each page size starts again from the lot query; later pages take their whole query from
        // the Link header.
        std::vector<epcis::QueryParameter> query{{"EQ_ILMD_cbvmda:lotNumber", recall_lot},
                                                 {"perPage", std::to_string(per_page)}};
        std::size_t events = 0, pages = 0, bytes = 0;
        while (true) {
            const auto page = ask("/events", query);
            if (page.status != 200) {
                std::fprintf(stderr, "recall page answered %d: %s\n", page.status, page.body.c_str());
                return 1;
            }
            ++pages;
            events += event_count(page);
            bytes += page.body.size();
            const auto next = next_query(page);
            // No Link header: the last page has been read.
            if (!next) break;
            query = *next;
        }
        const double ours = ms_since(start);
        start = Clock::now();
        // The plain SELECT returns only live rows, since withdrawn boxes were deleted from
        // requests.
        const auto rows = connection.execute(
            "SELECT r.id, r.qr_token, r.batch, r.weight, r.date, d.gtin, d.serial, d.best_before FROM requests r "
            "LEFT JOIN weighing_details d ON d.qr_token = r.qr_token WHERE r.batch = ? ORDER BY r.date, r.id",
            {recall_lot}).rows.size();
        const double plain = ms_since(start);
        // Throughput is events over seconds: 10,000 events in 2,000 ms give 5,000 events/s.
        std::printf("\nrecall of %s, perPage %d: %zu events in %zu pages, %.1f MB of JSON-LD, %.0f ms: %.0f events/s\n",
                    recall_lot.c_str(), per_page, events, pages, bytes / 1e6, ours, events / (ours / 1000));
        std::printf("  plain SQL of the same %zu live rows in one SELECT: %.0f ms: %.0f rows/s (%.1fx the events' time)\n",
                    rows, plain, rows / (plain / 1000), ours / plain);
    }
    return 0;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        // Any exception from the run, a failed page check included, ends it with status 1; bad
        // options gave 2 already.
        std::fprintf(stderr, "epcis_bench: %s\n", error.what());
        return 1;
    }
}
