// Fills the benchmark's records, and times each step of answering one request on a
// connection of its own (settings, connect, query, close, page) beside the whole
// lookup on a reused connection, and a statement prepared at each run beside one kept
// with the connection, against the database of TARNVIK_DB_*.
//
//   verify_request_timing fill <count>          records with tokens bench-000001 ... (prints the first)
//   verify_request_timing time <token> <runs>   median, p90 and p99 of each step, in microseconds
#include "verify/verification_page.h"
#include "verify/verification_service.h"
#include "common/db/connection.h"
#include "common/db/schema.h"

#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tarnvik;
using Clock = std::chrono::steady_clock;

std::string token_number(int n) {
    char token[32];
    std::snprintf(token, sizeof token, "bench-%06d", n);
    return token;
}

int fill(int count) {
    auto connection = db::get_db();
    // Every table the page's statement reads, as the administration program makes them.
    for (const char* create : {db::schema::CREATE_REQUESTS, db::schema::CREATE_AUDIT_LOG,
                               db::schema::CREATE_WEIGHING_DETAILS})
        connection->execute(create);
    connection->execute("DELETE FROM requests WHERE qr_token LIKE 'bench-%'");
    for (int n = 1; n <= count; ++n)
        connection->execute(
            "INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, ?, ?, ?, ?, ?)",
            {token_number(n), std::string("op") + std::to_string(n % 7), std::string("L-2024-") + std::to_string(n % 13),
             std::to_string(n % 40) + ",5", static_cast<long long>(n % 9 + 1), db::Date{2024, 3, n % 28 + 1}});
    std::printf("%s\n", token_number(1).c_str());
    return 0;
}

struct Step {
    const char* name;
    std::vector<double> micros;
};

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

int time_steps(const std::string& token, int runs) {
    Step settings{"read settings", {}}, connect{"connect", {}}, query{"query", {}}, close{"close", {}},
        page{"page", {}}, whole{"request_view", {}};
    // The service keeps its connections: a request pays only the query and the page.
    auto reused = db::get_db();
    auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        const auto connection_settings = db::load_connection_settings(db::ConnectionRole::VerificationService);
        settings.micros.push_back(since(start));

        start = Clock::now();
        auto connection = std::make_unique<db::Connection>(connection_settings);
        connect.micros.push_back(since(start));

        start = Clock::now();
        auto rows =
            connection->execute("SELECT * FROM requests WHERE qr_token = ? AND BINARY qr_token = ?", {token, token})
                .rows;
        query.micros.push_back(since(start));

        start = Clock::now();
        connection.reset();
        close.micros.push_back(since(start));

        if (rows.empty()) {
            std::fprintf(stderr, "no record has the token %s\n", token.c_str());
            return 1;
        }
        start = Clock::now();
        const std::string body = verify::render_found_page(rows.front());
        page.micros.push_back(since(start));

        start = Clock::now();
        const auto answer = verify::request_view(*reused, token);
        whole.micros.push_back(since(start));
        if (answer.status != 200 || answer.body != body) return 1;
    }
    double total = 0;
    // The connect step on its own, with the client library: the handshake, then the
    // autocommit round trip the connection wrapper adds.
    Step handshake{"  of connect: handshake (mysql_real_connect)", {}}, autocommit{"  of connect: mysql_autocommit", {}};
    const auto raw = db::load_connection_settings(db::ConnectionRole::VerificationService);
    for (int run = 0; run < runs; ++run) {
        MYSQL* handle = mysql_init(nullptr);
        mysql_options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        auto start = Clock::now();
        if (!mysql_real_connect(handle, raw.host.c_str(), raw.user.c_str(), raw.password.value_or("").c_str(),
                                raw.database.c_str(), raw.port, nullptr, 0)) {
            std::fprintf(stderr, "%s\n", mysql_error(handle));
            mysql_close(handle);
            return 1;
        }
        handshake.micros.push_back(since(start));
        start = Clock::now();
        mysql_autocommit(handle, 1);
        autocommit.micros.push_back(since(start));
        mysql_close(handle);
    }
    for (const Step* step : {&settings, &connect, &query, &close, &page}) total += percentile(step->micros, 0.5);
    std::printf("one request's steps over %d runs, microseconds   median      p90      p99   share of medians\n", runs);
    for (const Step* step : {&settings, &connect, &query, &close, &page})
        std::printf("  %-46s %8.1f %8.1f %8.1f   %5.1f %%\n", step->name, percentile(step->micros, 0.5),
                    percentile(step->micros, 0.9), percentile(step->micros, 0.99),
                    100.0 * percentile(step->micros, 0.5) / total);
    for (const Step* step : {&handshake, &autocommit})
        std::printf("  %-46s %8.1f %8.1f %8.1f\n", step->name, percentile(step->micros, 0.5),
                    percentile(step->micros, 0.9), percentile(step->micros, 0.99));
    std::printf("  %-46s %8.1f %8.1f %8.1f\n", "request_view on a reused connection", percentile(whole.micros, 0.5),
                percentile(whole.micros, 0.9), percentile(whole.micros, 0.99));

    // What a statement costs on a reused connection when it is prepared at each run, and
    // when it is prepared once and kept with the connection, as the service's look-ups are.
    Step each{"  a look-up prepared at each run", {}}, kept{"  a look-up prepared once, kept", {}};
    const std::string sql = "SELECT * FROM requests WHERE qr_token = ? AND BINARY qr_token = ?";
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        reused->execute(sql, {token, token});
        each.micros.push_back(since(start));
        start = Clock::now();
        reused->execute_prepared(sql, {token, token});
        kept.micros.push_back(since(start));
    }
    for (const Step* step : {&each, &kept})
        std::printf("  %-46s %8.1f %8.1f %8.1f\n", step->name, percentile(step->micros, 0.5),
                    percentile(step->micros, 0.9), percentile(step->micros, 0.99));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "fill" && argc == 3) return fill(std::atoi(argv[2]));
        if (mode == "time" && argc == 4) return time_steps(argv[2], std::max(1, std::atoi(argv[3])));
        std::fprintf(stderr, "usage: %s fill <count> | time <token> <runs>\n", argv[0]);
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
