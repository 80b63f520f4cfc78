// How long the trace of a 10,000-box batch takes, beside the same answer gathered with a
// query per box: trace_bench [boxes]. Needs the test database settings in the environment
// (as the tests get them from scripts/test); prints medians of wall time and their ratio.
#include "admin/shipping/trace.h"
#include "common/db/schema.h"
#include "common/gs1.h"
#include "tests/support/test_database.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace tarnvik;

namespace {

// Each timing is the middle of 7 sorted runs, so one slow run cannot move it.
constexpr int kRuns = 7;
// With the default 10,000 boxes this makes 20 pallets, 10 of them despatched.
constexpr int kBoxesPerPallet = 500;

double median_ms(const std::function<void()>& work) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With an odd run count, size / 2 is index 3 of 7, the true middle.
    return times[times.size() / 2];
}

// A batch of `boxes` boxes on pallets of 500, half of the pallets despatched in one shipment,
// one box in a hundred withdrawn; four times as many boxes of other batches beside it.
void fill(test::TestDatabase& database, long long boxes) {
    // The session's recursion cap is raised so that the sequence below can reach five times the
    // box count, 50,000 by default.
    database.execute("SET SESSION max_recursive_iterations = 10000000");
    const std::string sequence = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) ";
    // Rows 1 to boxes belong to L-BENCH, and the rest are spread over other batches by i MOD 97.
    // Each token ends in i padded to 12 digits, so the token ending in 1 is box 1.
    database.execute("INSERT INTO requests (Users, batch, weight, Amount, date, qr_token) " + sequence +
                         "SELECT 'op', IF(i <= ?, 'L-BENCH', CONCAT('L-', i MOD 97)), '1.250', 1, '2026-12-01', "
                         "CONCAT('b0000000-0000-4000-8000-', LPAD(i, 12, '0')) FROM n",
                     {boxes * 5, boxes});
    database.execute("INSERT INTO weighing_details (qr_token, source, gtin, serial, best_before, product_name) "
                     "SELECT qr_token, 'scale', '07612345000015', CONCAT('S', id), '2027-01-10', 'Pears' FROM requests");
    database.execute("INSERT INTO shipments (state, recipient_name, recipient_street, recipient_city, despatch_date, "
                     "created_by, despatched_at, despatched_by) VALUES ('despatched', 'Mercado Central', "
                     "'Av. Norte 5', '4000-100 Porto', '2026-12-18', 'bench', NOW(), 'bench')");
    // Ceiling division: 10,000 boxes give 20 pallets, and 10,001 would give 21.
    const long long pallets = (boxes + kBoxesPerPallet - 1) / kBoxesPerPallet;
    for (long long pallet = 1; pallet <= pallets; ++pallet) {
        // The first half of the pallets, rounded down, is placed in shipment 1; the rest stay
        // closed with no shipment.
        const bool shipped = pallet <= pallets / 2;
        database.execute("INSERT INTO pallets (id, state, sscc, batch, created_by, closed_at, closed_by, shipment_id) "
                         "VALUES (?, ?, ?, 'L-BENCH', 'bench', NOW(), 'bench', ?)",
                         {pallet, std::string(shipped ? "despatched" : "closed"), gs1::make_sscc(3, "7612345", pallet),
                          shipped ? db::Param(1LL) : db::Param(db::Null{})});
    }
    // (id - 1) DIV 500 + 1 puts ids 1 to 500 on pallet 1 and id 501 on pallet 2. Only L-BENCH
    // boxes are packed.
    database.execute("INSERT INTO pallet_boxes (qr_token, pallet_id, added_by) "
                     "SELECT qr_token, (id - 1) DIV ? + 1, 'bench' FROM requests WHERE batch = 'L-BENCH'",
                     {static_cast<long long>(kBoxesPerPallet)});
    // Every hundredth request is copied to the audit log as a deletion and then deleted, leaving
    // its facts only in the audit trail.
    database.execute("INSERT INTO audit_log (program, actor, action, record_id, qr_token, Users, batch, weight, "
                     "Amount, date) SELECT 'station', 'op', 'delete', id, qr_token, Users, batch, weight, Amount, "
                     "date FROM requests WHERE id MOD 100 = 0");
    database.execute("DELETE FROM requests WHERE id MOD 100 = 0");
}

// The peer: the boxes of the batch, then a query for each box's pallet and shipment.
std::size_t trace_box_by_box(db::Connection& connection, const std::string& batch) {
    std::set<long long> pallets, shipments;
    const auto boxes = connection.execute("SELECT qr_token FROM requests WHERE batch = ?", {batch}).rows;
    for (const auto& box : boxes) {
        const auto held = connection.execute(
            "SELECT p.id, p.shipment_id FROM pallet_boxes b JOIN pallets p ON p.id = b.pallet_id WHERE b.qr_token = ?",
            {box[0].text()}).rows;
        if (held.empty()) continue;
        pallets.insert(held.front()[0].integer());
        // A pallet with no shipment skips the shipment lookup.
        if (held.front()[1].is_null()) continue;
        const long long shipment = held.front()[1].integer();
        connection.execute("SELECT recipient_name FROM shipments WHERE id = ?", {shipment});
        shipments.insert(shipment);
    }
    return boxes.size() + pallets.size() + shipments.size();
}

}  // namespace

int main(int argc, char** argv) {
    // The box count comes from the first argument and defaults to 10,000; std::stoll throws on
    // text that is not a number.
    const long long boxes = argc > 1 ? std::stoll(argv[1]) : 10000;
    test::TestDatabase database;
    db::ensure_schema(db::mysqlcon());
    fill(database, boxes);
    auto& connection = db::mysqlcon();
    // One untimed trace supplies the printed counts and the input to the CSV timing.
    const auto traced = admin::shipping::trace(connection, "L-BENCH");
    std::printf("batch of %lld boxes: %lld counted, %lld withdrawn, %zu pallets, %zu shipments; %lld other boxes\n",
                boxes, traced.counted_boxes(), traced.withdrawn_boxes(), traced.pallets.size(),
                traced.shipments.size(), boxes * 4);
    // This is pallet 1's SSCC, made with the same extension and prefix fill used, and it is traced
    // with AI 00 in front.
    const std::string sscc = gs1::make_sscc(3, "7612345", 1);
    const double batch_ms = median_ms([&] { admin::shipping::trace(connection, "L-BENCH"); });
    const double pallet_ms = median_ms([&] { admin::shipping::trace(connection, "00" + sscc); });
    const double box_ms = median_ms([&] { admin::shipping::trace(connection, "b0000000-0000-4000-8000-000000000001"); });
    const double csv_ms = median_ms([&] { admin::shipping::trace_csv_rows(traced, "Quinta do Vale"); });
    const double peer_ms = median_ms([&] { trace_box_by_box(connection, "L-BENCH"); });
    std::printf("medians of %d runs, wall time\n", kRuns);
    std::printf("  trace of the batch              %9.1f ms\n", batch_ms);
    // A ratio above 1 means the per-box queries are slower than the trace.
    std::printf("  the same, a query per box       %9.1f ms   (%.1fx the trace)\n", peer_ms, peer_ms / batch_ms);
    std::printf("  trace of one pallet (SSCC)      %9.1f ms\n", pallet_ms);
    std::printf("  trace of one box (token)        %9.1f ms\n", box_ms);
    std::printf("  the batch's CSV rows            %9.1f ms\n", csv_ms);
    return 0;
}
