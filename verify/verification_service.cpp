/*
 * Sets up the verification HTTP service. It gives database connections fixed timeouts, formats
 * access-log lines, and supplies VerificationService. The service fills in default worker and
 * queue counts, builds the handler list over one shared PageMemory, and passes both to HttpServer,
 * which asks the handlers in list order.
 */
#include "verify/verification_service.h"

#include "verify/digital_link_handler.h"
#include "verify/epcis_handler.h"
#include "verify/health_handler.h"
#include "verify/pallet_page_handler.h"
#include "verify/record_page_handler.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <ctime>
#include <thread>

namespace tarnvik::verify {

namespace {

constexpr std::string_view RECORD_PREFIX = "/request/";
// Only the first 8 characters of a record token reach the log.
constexpr std::size_t LOGGED_TOKEN_CHARACTERS = 8;
constexpr std::size_t LOGGED_PATH_LIMIT = 200;

// Bytes 0x21 to 0x7e are kept. Space, control bytes and non-ASCII bytes become %XX (a space gives
// %20, a newline %0A), so a request cannot start a new log line. The text is cut before escaping,
// so the result can reach three times the limit.
std::string printable(std::string_view text, std::size_t limit) {
    std::string shown;
    for (const char c : text.substr(0, limit)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7f) {
            shown += c;
        } else {
            char escape[4];
            // Four bytes hold '%', two hex digits and the terminator.
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            shown += escape;
        }
    }
    return shown;
}

}  // namespace

std::unique_ptr<db::Connection> open_bounded_connection() {
    return open_bounded_connection(db::load_connection_settings(db::ConnectionRole::VerificationService));
}

std::unique_ptr<db::Connection> open_bounded_connection(db::ConnectionSettings settings) {
    // These override whatever the loaded settings said. The 1500 ms statement limit matches the
    // MAX_EXECUTION_TIME hint in the statements.
    settings.connect_timeout_seconds = 2;
    settings.io_timeout_seconds = 2;
    settings.statement_time_limit_ms = 1500;
    return std::make_unique<db::Connection>(std::move(settings));
}

std::string access_log_line(const AccessRecord& record) {
    const auto since_epoch = record.arrived.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Only the fraction below one second: 12.345678 s since the epoch gives 345678.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char time_text[48];
    const std::size_t length = std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Appended right after the strftime text, for example ".345678Z".
    std::snprintf(time_text + length, sizeof time_text - length, ".%06lldZ", static_cast<long long>(micros));

    std::string_view path = record.path;
    std::string shown_path;
    // For a record path, the prefix is kept whole and only the token is cut to 8 characters.
    if (path.starts_with(RECORD_PREFIX))
        shown_path = std::string(RECORD_PREFIX) + printable(path.substr(RECORD_PREFIX.size()), LOGGED_TOKEN_CHARACTERS);
    else
        shown_path = printable(path, LOGGED_PATH_LIMIT);

    std::string line = time_text;
    line += ' ';
    line += record.client.empty() ? std::string("-") : printable(record.client, 64);
    line += ' ';
    line += printable(record.method, 16);
    line += ' ';
    line += shown_path.empty() ? std::string("-") : shown_path;
    line += ' ';
    // A status of 0 is logged as "-".
    line += record.status ? std::to_string(record.status) : std::string("-");
    line += ' ';
    line += std::to_string(record.microseconds);
    return line;
}

unsigned default_worker_count() {
    // hardware_concurrency may return 0, and then the floor of 4 applies. With 8 cores the count
    // is 16.
    return std::max(4u, 2 * std::thread::hardware_concurrency());
}

VerificationService::VerificationService(ServiceOptions options) : options_(std::move(options)) {
    if (options_.workers == 0) options_.workers = default_worker_count();
    // With 16 workers the default queue is 128.
    if (options_.queue == 0) options_.queue = 8 * options_.workers;
    // The record page and the Digital Link share one memory, each by its own addresses.
    const auto memory = std::make_shared<PageMemory>(std::chrono::seconds(options_.cache_seconds));
    // Every route of the service, in the order they are asked.
    std::vector<std::shared_ptr<Handler>> handlers{
        std::make_shared<HealthHandler>(),
        std::make_shared<DigitalLinkHandler>(memory),
        std::make_shared<PalletPageHandler>(PalletSite{options_.public_url, options_.company_name}),
        std::make_shared<EpcisHandler>(epcis::EpcisSite{options_.public_url, options_.site_gln}),
        std::make_shared<RecordPageHandler>(memory),
    };
    server_ = std::make_unique<HttpServer>(
        ServerOptions{
            .host = options_.host,
            .port = options_.port,
            .workers = options_.workers,
            .queue = options_.queue,
            .max_connections = options_.max_connections,
            .max_connections_per_address = options_.max_connections_per_address,
            .idle_timeout_seconds = options_.idle_timeout_seconds,
            .answer_within = options_.answer_within,
            .cache_seconds = options_.cache_seconds,
            .opener = options_.opener ? options_.opener
                                      : std::function<std::unique_ptr<db::Connection>()>(
                                            [] { return open_bounded_connection(); }),
            .access_log = options_.access_log,
        },
        std::move(handlers));
}

std::string VerificationService::address() const {
    const std::string& host = options_.host;
    // A colon in the host is taken as an IPv6 literal, which a URL needs in brackets.
    const bool bracketed = host.find(':') != std::string::npos;
    return "http://" + (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port());
}

}  // namespace tarnvik::verify
