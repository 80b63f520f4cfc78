// The pallets at the size of a few years of packing: a scan's answer and the Pallets
// window's opening, against the database the TARNVIK_DB_* settings name.
//
//   shipping_bench fill [boxes] [pallets]   stores the boxes and pallets (multi-row INSERTs), once
//   shipping_bench scan [scans]             add_box p50/p99/max, and a scan in the window
//   shipping_bench window [openings]        the Pallets window built, filled and shown (offscreen)
//   shipping_bench explain                  the query plans of a scan and of the lists
#include "admin/main_screen.h"
#include "admin/shipping/pallets.h"
#include "admin/shipping/pallets_window.h"
#include "common/config.h"
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "common/db/settings.h"
#include "common/gs1.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace tarnvik;
using Clock = std::chrono::steady_clock;

namespace {

// Boxes on each closed or despatched pallet. pallet_of and the pallet dates in fill are worked out
// from it, while the open pallets get five boxes each instead.
constexpr int BOXES_PER_PALLET = 19;
// The highest-numbered pallets are the open ones: with the default 50000 pallets, ids 49991 to
// 50000.
constexpr int OPEN_PALLETS = 10;
// The closed pallets sit just below the open ones, and every pallet below both is despatched:
// 50000 - 10 - 990 = 49000 by default.
constexpr int CLOSED_PALLETS = 990;  // closed, not yet on a shipment
// Consecutive despatched pallets share a shipment: pallet p goes on shipment (p - 1) / 10 + 1, so
// pallets 1 to 10 are on shipment 1.
constexpr int PALLETS_PER_SHIPMENT = 10;
// MultiInsert sends a statement each time it holds this many rows, and the rest at flush().
constexpr int ROWS_PER_INSERT = 1000;
const std::string PREFIX = "5601234";
// free_boxes finds the unscanned boxes by this batch, and the Digital Link form in scanned_code
// carries it as the batch.
const std::string SCAN_BATCH = "L-COLD";  // the boxes on no pallet: the cold room

// Gives box n a token of fixed shape whose last group is n as twelve zero-padded digits, so box 42
// ends in 000000000042. The same box always yields the same token, so the requests,
// weighing_details and pallet_boxes rows of one box can be written apart and still join.
std::string token_of(long long box) {
    char token[48];
    std::snprintf(token, sizeof token, "b0c1d2e3-0000-4000-8000-%012lld", box % 1000000000000LL);
    return token;
}

// Box 42 has serial B42; explain_queries looks up the serial of box 1.
std::string serial_of(long long box) { return "B" + std::to_string(box); }

// Every box shares this one GTIN: the fixed digits followed by the check digit gs1::check_digit
// works out from them.
std::string gtin() {
    const std::string digits = "0560123400001";
    return digits + gs1::check_digit(digits);
}

// Fractional milliseconds, so sub-millisecond timings are kept.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sends the rows in statements of ROWS_PER_INSERT rows: "<head> (?, ...), (?, ...), ...".
class MultiInsert {
public:
    // head is the statement up to VALUES, columns the count of placeholders in one row's group.
    MultiInsert(std::string head, int columns) : head_(std::move(head)), columns_(columns) {}
    // Each row must carry exactly `columns` values: the parameters are kept flat, and flush()
    // counts the groups by rows, not by values.
    void add(std::vector<db::Param> row) {
        for (auto& value : row) params_.push_back(std::move(value));
        if (++rows_ == ROWS_PER_INSERT) flush();
    }
    // Must be called once after the last add(), or the final rows, fewer than ROWS_PER_INSERT, are
    // never sent; with no rows pending it sends nothing.
    void flush() {
        if (rows_ == 0) return;
        std::string group = "(";
        // With three columns the group is "(?, ?, ?)".
        for (int c = 0; c < columns_; ++c) group += c ? ", ?" : "?";
        group += ")";
        std::string sql = head_;
        // Two pending rows give "<head> (?, ?, ?), (?, ?, ?)", the parameters bound in the order
        // they were added.
        for (int r = 0; r < rows_; ++r) sql += (r ? ", " : " ") + group;
        db::mysqlcon().execute(sql, params_);
        params_.clear();
        rows_ = 0;
    }

private:
    std::string head_;
    int columns_;
    int rows_ = 0;
    std::vector<db::Param> params_;
};

// Maps n to a date text. The day runs 1 to 28, so every month is valid; the month advances every
// 28 steps, and the year alternates every 336 = 28 × 12 steps. n = 30 gives day 3 of month 2 in
// the first of the two years. Callers pass the box number divided by 400, so 400 boxes in a row
// share a day.
std::string day_of(long long n) {
    // Packing days over the last two years, in order of the boxes.
    const int day = static_cast<int>(n % 28) + 1, month = static_cast<int>((n / 28) % 12) + 1;
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2025 + static_cast<int>((n / 336) % 2), month, day);
    return text;
}

// Writes each box's requests and weighing_details rows, then the shipments, the pallets, the next
// SSCC serial and the pallet_boxes rows, and last refreshes the tables' statistics. When requests
// already has rows, whatever put them there, it returns 0 and writes nothing, so a second fill
// leaves the data as it was.
int fill(long long boxes, long long pallets) {
    auto& connection = db::mysqlcon();
    // A non-empty answer from ensure_schema is taken as failure.
    if (!db::ensure_schema(connection).empty()) {
        std::cerr << "the tables could not be made" << std::endl;
        return 1;
    }
    if (connection.execute("SELECT COUNT(*) FROM requests").rows.at(0)[0].integer() > 0) {
        std::cerr << "already filled" << std::endl;
        return 0;
    }
    const auto started = Clock::now();
    // Zero or negative when pallets is at most 1000. Then no shipment is written and no pallet is
    // despatched.
    const long long despatched = pallets - OPEN_PALLETS - CLOSED_PALLETS;
    // With the defaults, 49990 × 19 + 10 × 5 = 949860 boxes are on pallets, which leaves 50140 of
    // a million in the cold room.
    const long long on_pallets = (pallets - OPEN_PALLETS) * BOXES_PER_PALLET + OPEN_PALLETS * 5;
    const std::string product = "Pera Rocha 12 kg";

    // Box n (from 1) is on pallet (n - 1) / 19 + 1 while n is within the closed ones, then five
    // on each open pallet; the rest wait in the cold room.
    auto pallet_of = [&](long long box) -> long long {
        const long long closed_boxes = (pallets - OPEN_PALLETS) * BOXES_PER_PALLET;
        if (box <= closed_boxes) return (box - 1) / BOXES_PER_PALLET + 1;
        // By default box 949811 is the first past the closed ones: 49990 + (949811 - 949810 - 1) /
        // 5 + 1 puts it on pallet 49991, and box 949860 lands on pallet 50000.
        if (box <= on_pallets) return pallets - OPEN_PALLETS + (box - closed_boxes - 1) / 5 + 1;
        return 0;
    };
    // Boxes on pallet p take batch "L" + p / 50, the same batch the pallet row gets below, so
    // pallet 120's boxes are in L2.
    auto batch_of = [&](long long box) {
        const long long pallet = pallet_of(box);
        return pallet ? "L" + std::to_string(pallet / 50) : SCAN_BATCH;
    };
    // The weight cycles through these by box % 7.
    const std::string weights[] = {"12.450", "12.380", "12.515", "12.290", "12.605", "12.330", "12.470"};

    MultiInsert requests("INSERT INTO requests (Users, batch, weight, Amount, date, qr_token) VALUES", 6);
    MultiInsert details("INSERT INTO weighing_details (qr_token, source, gtin, serial, best_before, product_name) VALUES",
                        6);
    for (long long box = 1; box <= boxes; ++box) {
        const std::string day = day_of(box / 400);
        requests.add({std::string("op1"), batch_of(box), weights[box % 7], 1LL, day, token_of(box)});
        // The best-before column is given the packing day itself.
        details.add({token_of(box), std::string("scale"), gtin(), serial_of(box), day, product});
    }
    // Sends the rows left over from the last full statement.
    requests.flush();
    details.flush();
    std::cerr << "boxes stored: " << ms(Clock::now() - started) / 1000 << " s" << std::endl;

    // Rounds up: 49000 despatched pallets make 4900 shipments, and 49005 would make 4901.
    const long long shipments = (despatched + PALLETS_PER_SHIPMENT - 1) / PALLETS_PER_SHIPMENT;
    MultiInsert shipment_rows(
        "INSERT INTO shipments (id, state, recipient_name, recipient_street, recipient_city, despatch_date, created_by, "
        "despatched_at, despatched_by) VALUES",
        9);
    for (long long s = 1; s <= shipments; ++s) {
        // Shipment s ends with pallet 10s, whose last box is number 190s, so the shipment is dated
        // on that box's packing day.
        const std::string day = day_of(s * PALLETS_PER_SHIPMENT * BOXES_PER_PALLET / 400);
        shipment_rows.add({s, std::string("despatched"), std::string("Mercado Central"), std::string("Av. Norte 5"),
                           std::string("4000-100 Porto"), day, std::string("bench"), day + " 17:00:00",
                           std::string("bench")});
    }
    shipment_rows.flush();

    MultiInsert pallet_rows(
        "INSERT INTO pallets (id, state, sscc, batch, created_by, closed_at, closed_by, shipment_id, label_printed_at, "
        "company_name) VALUES",
        10);
    for (long long p = 1; p <= pallets; ++p) {
        // Open pallets have no SSCC, closing or label time. Only pallets up to despatched get a
        // shipment, so the closed ones in between are on none.
        const bool open = p > pallets - OPEN_PALLETS;
        // p × 19 is the number of the pallet's last box when it is closed, and the pallet is dated
        // by that box.
        const std::string day = day_of(p * BOXES_PER_PALLET / 400) + " 16:00:00";
        const db::Param none = db::Null{};
        pallet_rows.add({p, std::string(open ? "open" : p <= despatched ? "despatched" : "closed"),
                         open ? none : db::Param(gs1::make_sscc(3, PREFIX, p)), "L" + std::to_string(p / 50),
                         std::string("bench"), open ? none : db::Param(day), open ? none : db::Param(std::string("bench")),
                         p <= despatched ? db::Param((p - 1) / PALLETS_PER_SHIPMENT + 1) : none,
                         open ? none : db::Param(day), std::string("Quinta do Vale")});
    }
    pallet_rows.flush();
    // The next SSCC serial follows the stored ones.
    connection.execute("INSERT INTO sscc_serials (serial) VALUES (?)", {pallets});

    MultiInsert box_rows("INSERT INTO pallet_boxes (qr_token, pallet_id, added_by) VALUES", 3);
    // Only boxes 1 to on_pallets get a pallet_boxes row. The cold-room boxes have none, which is
    // how free_boxes tells them apart.
    for (long long box = 1; box <= on_pallets; ++box) box_rows.add({token_of(box), pallet_of(box), std::string("bench")});
    box_rows.flush();
    // ANALYZE TABLE refreshes MySQL's index statistics, so later query plans reflect the filled
    // sizes.
    connection.execute("ANALYZE TABLE requests, weighing_details, pallets, pallet_boxes, shipments");
    std::cout << "filled: " << boxes << " boxes (" << on_pallets << " on pallets), " << pallets << " pallets ("
              << despatched << " despatched in " << shipments << " shipments, " << CLOSED_PALLETS << " closed, "
              << OPEN_PALLETS << " open) in " << ms(Clock::now() - started) / 1000 << " s" << std::endl;
    return 0;
}

// Milliseconds.
struct Figures {
    double p50, p99, max, mean;
};

// Takes the samples by value and sorts its own copy. Quantile q is the sample at index q × n
// rounded down and kept below n: of 1000 samples, p50 is index 500 and p99 index 990. The samples
// must not be empty.
Figures figures_of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
    double sum = 0;
    for (double s : samples) sum += s;
    return {at(0.50), at(0.99), samples.back(), sum / samples.size()};
}

// The last figure is p99 over the target, so above 1 means the p99 missed it.
void print(const char* what, const Figures& f, double target) {
    std::printf("%-44s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  mean %7.2f ms  (target %.0f ms; p99 at %.2fx of it)\n",
                what, f.p50, f.p99, f.max, f.mean, target, f.p99 / target);
}

// The boxes in the cold room not yet scanned, from the highest number down.
std::vector<long long> free_boxes(int count) {
    std::vector<long long> found;
    // The LEFT JOIN with IS NULL keeps the cold-room requests that no pallet_boxes row names yet,
    // highest ids first.
    const auto rows = db::mysqlcon().execute(
        "SELECT r.id FROM requests r LEFT JOIN pallet_boxes b ON b.qr_token = r.qr_token "
        "WHERE r.batch = ? AND b.qr_token IS NULL ORDER BY r.id DESC LIMIT ?",
        {SCAN_BATCH, static_cast<long long>(count)}).rows;
    for (const auto& row : rows) found.push_back(row[0].integer());
    return found;
}

// The code a scanner reads off a box: its token, the QR's address, or the GS1 Digital Link.
std::string scanned_code(long long box, int form) {
    // Consecutive scans cycle through the three forms by their index.
    switch (form % 3) {
    case 0: return token_of(box);
    case 1: return "https://trace.example.com/request/" + token_of(box);
    // Digital Link path: the GTIN after 01, the batch after 10, the serial after 21.
    default: return "https://trace.example.com/01/" + gtin() + "/10/" + SCAN_BATCH + "/21/" + serial_of(box);
    }
}

// Times add_box directly, then the same kind of scans through the Pallets window, then removes
// what both added. It claims twice as many cold-room boxes as scans: the first half for add_box,
// and boxes[scans + i] for the window, which uses at most 200 of them.
int scan(int scans, admin::MainScreen& main_screen) {
    auto& connection = db::mysqlcon();
    auto boxes = free_boxes(scans * 2);
    if (static_cast<int>(boxes.size()) < scans * 2) {
        std::cerr << "too few boxes in the cold room: " << boxes.size() << std::endl;
        return 1;
    }
    // What the scans add is taken away at the end, so every run starts from the same pallets.
    const long long last_stored = connection.execute("SELECT MAX(id) FROM pallets").rows.at(0)[0].integer();
    std::vector<double> taken;
    long long pallet = 0;
    for (int i = 0; i < scans; ++i) {
        // A new pallet every 20 scans, outside the timed part, so each pallet gets 20 boxes.
        if (i % 20 == 0) pallet = admin::shipping::new_pallet(connection, "bench");
        const std::string code = scanned_code(boxes[i], i);
        const auto started = Clock::now();
        admin::shipping::add_box(connection, pallet, code, "bench");
        taken.push_back(ms(Clock::now() - started));
    }
    // The target is 50 ms a scan.
    print(("add_box, " + std::to_string(scans) + " scans").c_str(), figures_of(taken), 50);

    // The same in the window: the box goes on, and its pallet's row and boxes are shown
    // again before the next scan can be typed.
    main_screen.open_pallets();
    // The last PalletsWindow found among the top-level widgets is the one used.
    admin::PalletsWindow* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<admin::PalletsWindow*>(widget)) window = found;
    if (!window) return 1;
    std::vector<double> answered;
    const int window_scans = std::min(scans, 200);
    for (int i = 0; i < window_scans; ++i) {
        if (i % 20 == 0) window->new_pallet();
        // The code is typed in before the clock starts, so only scan() and the events it posts are
        // timed.
        window->scan_entry->setText(QString::fromStdString(scanned_code(boxes[scans + i], i)));
        const auto started = Clock::now();
        window->scan();
        // Handling the posted events inside the timed span counts the list updates in the answer
        // time.
        QCoreApplication::processEvents();
        answered.push_back(ms(Clock::now() - started));
    }
    print(("window scan, its pallet read again, " + std::to_string(window_scans) + " scans").c_str(), figures_of(answered),
          50);
    std::printf("the window lists %d pallets, its current pallet %d boxes\n", window->pallet_list->topLevelItemCount(),
                window->box_list->topLevelItemCount());
    window->close();
    // With no event loop running, deletions queued by closing the window are carried out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The boxes go before their pallets, so no box row is left naming a removed pallet.
    connection.execute("DELETE FROM pallet_boxes WHERE pallet_id > ?", {last_stored});
    connection.execute("DELETE FROM pallets WHERE id > ?", {last_stored});
    connection.commit();
    return 0;
}

// Each opening is timed from open_pallets until the window is exposed and its pending events are
// handled. Only a visible PalletsWindow counts, so one closed in an earlier round is not picked.
int open_windows(int openings, admin::MainScreen& main_screen) {
    std::vector<double> taken;
    int listed = 0;
    for (int i = 0; i < openings; ++i) {
        const auto started = Clock::now();
        main_screen.open_pallets();
        admin::PalletsWindow* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<admin::PalletsWindow*>(widget); found && found->isVisible()) window = found;
        // Waits up to 10 s for the window to show, and returns 1 if it does not.
        if (!window || !QTest::qWaitForWindowExposed(window, 10000)) return 1;
        QCoreApplication::processEvents();
        taken.push_back(ms(Clock::now() - started));
        listed = window->pallet_list->topLevelItemCount();
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::printf("Pallets window openings, each built, listed and shown: ");
    for (double t : taken) std::printf("%.0f ", t);
    std::printf("ms\n");
    // The target for an opening is 500 ms.
    print(("Pallets window opened, " + std::to_string(openings) + " times").c_str(), figures_of(taken), 500);
    // Sets what the last opened window listed beside all the pallets stored.
    std::printf("it lists %d of %lld pallets\n", listed, admin::shipping::count_pallets(db::mysqlcon()));
    return 0;
}

// Prints each plan row indented, its columns joined by " | " and a NULL shown as "-".
void explain(const std::string& title, const std::string& sql, const std::vector<db::Param>& params = {}) {
    std::cout << title << std::endl;
    for (const auto& row : db::mysqlcon().execute("EXPLAIN " + sql, params).rows) {
        std::cout << "  ";
        for (std::size_t c = 0; c < row.size(); ++c) std::cout << (c ? " | " : "") << (row[c].is_null() ? "-" : row[c].display());
        std::cout << std::endl;
    }
}

int explain_queries() {
    explain("deleted boxes on pallets not despatched",
            "SELECT b.qr_token, b.pallet_id FROM pallet_boxes b JOIN pallets p ON p.id = b.pallet_id "
            "LEFT JOIN requests r ON r.qr_token = b.qr_token WHERE r.id IS NULL AND p.state <> 'despatched'");
    explain("the open pallets' boxes",
            "SELECT b.pallet_id, r.weight FROM pallet_boxes b JOIN pallets p ON p.id = b.pallet_id "
            "LEFT JOIN requests r ON r.qr_token = b.qr_token WHERE p.state = 'open'");
    explain("the newest other pallets",
            "SELECT p.id FROM pallets p WHERE p.state <> 'open' ORDER BY p.id DESC LIMIT 500");
    // With the default 50000 pallets, ids from 49500 up cover about the 500 newest.
    explain("their boxes",
            "SELECT b.pallet_id, r.weight FROM pallet_boxes b JOIN pallets p ON p.id = b.pallet_id "
            "LEFT JOIN requests r ON r.qr_token = b.qr_token WHERE b.pallet_id >= ? AND p.state <> 'open'",
            {49500LL});
    // Looks up box 1 by its GTIN and serial.
    explain("a box by its serial", "SELECT qr_token FROM weighing_details WHERE gtin = ? AND serial = ?",
            {gtin(), std::string("B1")});
    return 0;
}

}  // namespace

// fill and explain need only the database; scan and window also build the Qt application and the
// main screen. Missing counts fall back to 1000000 boxes and 50000 pallets, 1000 scans, or 10
// openings, and atoll turns a non-numeric argument into 0.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const auto number = [&](int at, long long fallback) { return argc > at ? std::atoll(argv[at]) : fallback; };
    try {
        db::open_mysqlcon(db::load_connection_settings(db::ConnectionRole::Program));
        if (command == "fill") return fill(number(2, 1000000), number(3, 50000));
        if (command == "explain") return explain_queries();
        if (command != "scan" && command != "window") {
            std::cerr << "usage: shipping_bench fill [boxes] [pallets] | scan [scans] | window [openings] | explain"
                      << std::endl;
            return 2;
        }
        QApplication application(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
        // The language is set to English before the main screen is built.
        save_config({{"language", "en"}});
        admin::MainScreen main_screen;
        main_screen.show();
        return command == "scan" ? scan(static_cast<int>(number(2, 1000)), main_screen)
                                 : open_windows(static_cast<int>(number(2, 10)), main_screen);
    } catch (const std::exception& error) {
        std::cerr << "shipping_bench: " << error.what() << std::endl;
        return 1;
    }
}
