#include "scripts/bench/stations/station.h"

#include "common/db/connection.h"
#include "scripts/bench/label/quiet_seams.h"
#include "station/send/send_engine.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <unistd.h>

#include <cstdio>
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

// Tabs and line breaks in an error text would split the lines' columns.
std::string one_field(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

class Lines {
public:
    explicit Lines(int fd) : fd_(fd) {}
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

const char* stage_of(send::SendOutcome outcome) {
    switch (outcome) {
    case send::SendOutcome::EmptyField:
    case send::SendOutcome::WeightInvalid:
    case send::SendOutcome::AmountInvalid:
        return "check";
    case send::SendOutcome::BatchNotFound:
        return "batch";
    case send::SendOutcome::ScaleFailed:
        return "scale";
    case send::SendOutcome::Busy:
        return "busy";
    default:
        return "store";
    }
}

// What the operator was told, for the reconciliation's list.
std::string failure_text(const send::SendReport& report) {
    if (!report.database_error.empty()) return report.database_error;
    switch (report.outcome) {
    case send::SendOutcome::JournalError:
        return std::string("journal error") + (report.may_have_stored ? " (may have stored)" : "") + ": " +
               report.journal_error;
    case send::SendOutcome::BatchNotKnownHere:
        return "the station's copy of the register does not know the batch";
    case send::SendOutcome::WeightNotAboveTare:
        return "the reading is not above the tare";
    case send::SendOutcome::BatchNotFound:
        return "batch not found";
    case send::SendOutcome::Busy:
        return "a Send was in progress";
    default:
        return "refused by the station's checks";
    }
}

}  // namespace

int run_station(const StationPlan& plan) {
    int argc = 1;
    char name[] = "station";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // A station writes a line per label; the run's own report is what is read here.
    if (!std::freopen("/dev/null", "w", stdout)) return 6;
    set_desktop(std::make_shared<NoDesktop>());
    set_clock(std::make_shared<FixedClock>());
    Lines lines(plan.journal_fd);

    send::SendOptions options;
    options.user = plan.operator_token;
    options.offline = plan.offline;
    send::SendEngine engine(options, plan.settings, send::Journal::FILE_NAME);
    // The server each Send went to, for telling which node took the station's rows.
    std::unique_ptr<db::Connection> connection;

    std::int64_t stored_at = 0;
    QObject::connect(&engine, &send::SendEngine::journalled, [&](const QString& token) {
        lines.line("try\t" + token.toStdString() + "\t" + field(now_ns()));
    });
    QObject::connect(&engine, &send::SendEngine::record_stored, [&] { stored_at = now_ns(); });
    int waiting = engine.waiting_count();
    QObject::connect(&engine, &send::SendEngine::waiting_changed, [&](int count) {
        if (waiting > 0 && count == 0) lines.line("drained\t" + field(now_ns()));
        waiting = count;
    });

    // Which node of a cluster took the station's rows: told once at the start and again
    // after a Send the server did not take, since that may move the station to another node.
    bool node_told = false;
    const auto tell_node = [&] {
        if (node_told) return;
        try {
            // A connection of its own follows the remembered host, as the worker's does.
            connection = std::make_unique<db::Connection>(plan.settings);
            const std::string port = connection->execute("SELECT @@port").rows.at(0)[0].display();
            lines.line("node\t" + port + "\t" + field(now_ns()));
            node_told = true;
        } catch (const db::DbError&) {
        }
    };

    // Offline, a batch the station's copy of the register does not know is refused: no Send
    // before the worker has read it.
    const auto started_limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!engine.started() && std::chrono::steady_clock::now() < started_limit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!engine.started()) return 7;
    SteadyTime run_start = plan.start;
    SteadyTime run_stop = plan.stop;
    if (plan.ready_fd >= 0 && plan.go_fd >= 0) {
        if (::write(plan.ready_fd, "r", 1) != 1) return 8;
        std::int64_t go = 0;
        if (::read(plan.go_fd, &go, sizeof go) != static_cast<ssize_t>(sizeof go)) return 8;
        run_start = SteadyTime(std::chrono::nanoseconds(go));
        run_stop = run_start + (plan.stop - plan.start);
    }
    QCoreApplication::processEvents();

    std::this_thread::sleep_until(run_start);
    long stored = 0;
    // The operator's weighing: after a failed Send they send the same one again.
    long weighing_number = 0;
    for (long attempt = 0;; ++attempt) {
        QCoreApplication::processEvents();
        if (plan.rate > 0) {
            const auto due = run_start + std::chrono::nanoseconds(static_cast<std::int64_t>(attempt * 1e9 / plan.rate));
            if (due >= run_stop) break;
            std::this_thread::sleep_until(due);
        }
        if (std::chrono::steady_clock::now() >= run_stop || (plan.count > 0 && stored >= plan.count)) break;

        const long n = weighing_number;
        const std::string& batch = plan.batches[static_cast<std::size_t>(n) % plan.batches.size()];
        // The scale's gross reading in grams; else the operator's typing, with a comma now and then.
        char grams[24];
        std::snprintf(grams, sizeof grams, "%03ld", (n * 37 + plan.number * 11) % 1000);
        const std::string weight = plan.from_scale ? std::to_string(1 + (n * 7 + plan.number) % 40) + "." + grams
                                                   : std::to_string(1 + (n * 7 + plan.number) % 40) +
                                                         (n % 3 ? "," : ".") + std::to_string(n % 10);
        const std::string typed_amount = std::to_string(1 + n % 12);
        const std::int64_t start = now_ns();
        stored_at = 0;
        std::optional<send::SendReport> ended = engine.start({batch, typed_amount, weight, plan.from_scale});
        if (!ended) {
            // The operator waits for the Send's answer; the window's loop keeps running meanwhile.
            QEventLoop answer;
            const auto got = QObject::connect(&engine, &send::SendEngine::finished, [&](const send::SendReport& r) {
                ended = r;
                answer.quit();
            });
            answer.exec();
            QObject::disconnect(got);
        }
        const send::SendReport report = *ended;
        const std::int64_t end = now_ns();
        const std::string token = report.token.empty() ? "-" : report.token;
        const std::string label = report.label_path.value_or("-");
        switch (report.outcome) {
        case send::SendOutcome::Stored:
            lines.line(std::string(report.label_path ? "ok" : "nolabel") + "\t" + token + "\t" +
                       field(*report.record_id) + "\t" + field(start) + "\t" + field(end) + "\t" +
                       (report.label_path ? label : one_field(report.label_error.value_or(""))) + "\t" +
                       field(stored_at ? stored_at : end));
            tell_node();
            break;
        case send::SendOutcome::StoredAtStation:
            lines.line("wait\t" + token + "\t" + field(start) + "\t" + field(end) + "\t" + label);
            node_told = false;  // the server it had did not answer
            break;
        default:
            lines.line("fail\t" + token + "\t" + stage_of(report.outcome) + "\t" + field(start) + "\t" + field(end) +
                       "\t" + one_field(failure_text(report)));
            node_told = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(plan.retry_pause_ms));
            continue;
        }
        ++stored;
        ++weighing_number;
    }

    // What waits in the journal is delivered before the station goes home.
    const auto drain_limit = std::chrono::steady_clock::now() + std::chrono::seconds(plan.drain_seconds);
    while (engine.waiting_count() > 0 && std::chrono::steady_clock::now() < drain_limit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QCoreApplication::processEvents();
    return engine.waiting_count() == 0 ? 0 : 5;
}
