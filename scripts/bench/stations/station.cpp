#include "scripts/bench/stations/station.h"

#include "common/db/connection.h"
#include "scripts/bench/label/quiet_seams.h"
#include "station/weighing.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace tarnvik;
using namespace tarnvik::station;

std::int64_t steady_ns(SteadyTime time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

namespace {

std::int64_t now_ns() { return steady_ns(std::chrono::steady_clock::now()); }

// Tabs and line breaks in an error text would split the journal's columns.
std::string one_field(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

class Journal {
public:
    explicit Journal(int fd) : fd_(fd) {}
    // One write per line, so a station killed mid-Send leaves whole lines behind.
    void line(const std::string& text) {
        const std::string whole = text + "\n";
        std::size_t done = 0;
        while (done < whole.size()) {
            const ssize_t written = ::write(fd_, whole.data() + done, whole.size() - done);
            if (written <= 0) return;
            done += static_cast<std::size_t>(written);
        }
    }

private:
    int fd_;
};

std::string field(long long value) { return std::to_string(value); }

}  // namespace

int run_station(const StationPlan& plan) {
    set_desktop(std::make_shared<NoDesktop>());
    set_clock(std::make_shared<FixedClock>());
    Journal journal(plan.journal_fd);
    std::unique_ptr<db::Connection> connection;
    bool table_checked = false;

    std::this_thread::sleep_until(plan.start);
    long stored = 0;
    SendTokens tokens;
    // The operator's weighing: after a failed Send they send the same one again.
    long weighing_number = 0;
    for (long attempt = 0;; ++attempt) {
        if (plan.rate > 0) {
            const auto due = plan.start + std::chrono::nanoseconds(static_cast<std::int64_t>(attempt * 1e9 / plan.rate));
            if (due >= plan.stop) break;
            std::this_thread::sleep_until(due);
        }
        if (std::chrono::steady_clock::now() >= plan.stop || (plan.count > 0 && stored >= plan.count)) break;

        // The operator's typing: a weight with a comma now and then, an amount.
        const long n = weighing_number;
        const std::string typed_weight =
            std::to_string(1 + (n * 7 + plan.number) % 40) + (n % 3 ? "," : ".") + std::to_string(n % 10);
        const std::string typed_amount = std::to_string(1 + n % 12);
        const std::int64_t start = now_ns();
        std::string token = "-";
        std::string stage = "connect";
        const auto failed = [&](const std::string& reason) {
            journal.line("fail\t" + token + "\t" + stage + "\t" + field(start) + "\t" + field(now_ns()) + "\t" +
                         one_field(reason));
            std::this_thread::sleep_for(std::chrono::milliseconds(plan.retry_pause_ms));
        };
        long long id = 0;
        std::int64_t stored_at = 0;
        Weighing weighing{plan.operator_token, plan.batch, typed_amount, typed_weight, tarnvik::clock().now()};
        try {
            // The station opens its connection at start-up; a server that is not there yet is tried again.
            if (!connection) connection = std::make_unique<db::Connection>(plan.settings);
            stage = "create";
            if (plan.table_check_each_send || !table_checked) create_requests_table(*connection);
            table_checked = true;
            const auto weight = stored_weight(weighing.weight);
            const auto amount = stored_amount(weighing.amount);
            if (!weight || !amount) {
                stage = "check";
                failed("the typed weight or amount was refused: " + weighing.weight + " / " + weighing.amount);
                continue;
            }
            weighing.weight = *weight;
            weighing.amount = *amount;
            stage = "batch";
            if (!batch_registered(*connection, weighing.batch)) {
                failed("the batch is not registered");
                continue;
            }
            batch_description(*connection, weighing.batch);
            stage = "store";
            token = tokens.token_for(weighing);
            journal.line("try\t" + token + "\t" + field(start));
            id = tokens.store(*connection, weighing, token);
            stored_at = now_ns();
        } catch (const std::exception& error) {
            failed(error.what());
            continue;
        }
        ++stored;
        ++weighing_number;
        try {
            const std::string file = make_label(label_request(weighing, token));
            journal.line("ok\t" + token + "\t" + field(id) + "\t" + field(start) + "\t" + field(now_ns()) + "\t" + file + "\t" +
                         field(stored_at));
        } catch (const std::exception& error) {
            journal.line("nolabel\t" + token + "\t" + field(id) + "\t" + field(start) + "\t" + field(now_ns()) + "\t" +
                         one_field(error.what()) + "\t" + field(stored_at));
        }
    }
    return 0;
}
