// The station's main window while its server stalls, offline = yes: how long the event loop is
// away between two turns while a Send waits on the server, idle and with both cores busy.
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "station/main_screen.h"
#include "station/weighing.h"
#include "tests/support/recorders.h"
#include "tests/support/tcp_relay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tarnvik;

namespace {

// Usage text, printed to stderr on any unknown or incomplete argument; the exit code is 0 only
// when the argument was --help.
const char* const kUsage = R"(window_gaps [--sends N] [--phases idle,busy]
  --sends N        Sends pressed in each phase, each against a stalled server with nothing waiting (10)
  --phases LIST    idle: nothing else of this program runs; busy: two busy-loop processes take both cores
Database settings come from TARNVIK_DB_* (or database.conf); QT_QPA_PLATFORM=offscreen.)";

const std::string kBatch = "WINDOW-1";

// Pumps the Qt event loop in slices of up to 10 ms, with a 2 ms sleep between checks, until done()
// holds; returns false once more than limit_ms has passed, so callers can tell a timeout from
// success.
bool wait_until(const std::function<bool()>& done, int limit_ms) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limit_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Nearest-rank lookup on an already sorted vector: for 100 values and p = 0.99 the index is 0.99 *
// 99 + 0.5 = 98.51, truncated to 98. An empty vector yields 0 rather than indexing.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// CPU seconds the whole machine has spent busy so far, every core together.
double machine_busy_seconds() {
    // The first line of /proc/stat is the aggregate "cpu" line, so this sums clock ticks over
    // every core; idle and iowait are left out, and dividing by _SC_CLK_TCK turns ticks into
    // seconds.
    std::ifstream stat("/proc/stat");
    std::string cpu;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return static_cast<double>(user + nice + system + irq + softirq + steal) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double cpu_seconds_of(int who) {
    rusage used{};
    ::getrusage(who, &used);
    // User plus system CPU time for `who` (RUSAGE_SELF here), with the microsecond parts added
    // separately so that carries between fields are kept.
    return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

// Processes that keep every core busy for their lifetime.
class BusyCores {
public:
    // Each child spins forever and never returns from the constructor; the volatile counter keeps
    // the loop from being optimised away. A failed fork (-1) is skipped, so fewer processes than
    // asked may run.
    explicit BusyCores(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~BusyCores() {
        // SIGKILL first, then waitpid each one, so no zombie children outlive the phase.
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<pid_t> children_;
};

struct Phase {
    std::string name;
    long sends = 0;
    std::vector<double> gaps;      // ms between two turns of the loop while a Send went on
    // Measured from just before the click until a new dialog is recorded.
    std::vector<double> answers;   // ms from the press to the box
    // Averaged over the phase's wall time, after this process's own CPU is subtracted.
    double other_cores = 0;        // what the rest of the machine kept busy, in cores
    bool complete = true;
};

// Presses Send `sends` times, each against a stalled server with nothing waiting at the station.
Phase run_phase(const std::string& name, int sends, station::MainScreen* main, test::TcpRelay& relay,
                test::DialogRecorder& boxes) {
    Phase phase;
    phase.name = name;
    const double busy_at_start = machine_busy_seconds();
    const double own_at_start = cpu_seconds_of(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < sends; ++i) {
        // Pass first lets any rows left waiting from the previous Send reach the server, so each
        // stalled Send starts with an empty queue as the usage text promises.
        relay.set_mode(test::TcpRelay::Mode::Pass);
        if (!wait_until([&] { return main->engine->waiting_count() == 0 && !main->engine->busy(); }, 60000)) {
            std::cerr << name << ": the rows that waited were not delivered within 60 s\n";
            phase.complete = false;
            break;
        }
        relay.set_mode(test::TcpRelay::Mode::Stall);
        main->batch_entry->setText(QString::fromStdString(kBatch));
        // Varies the entries per press: amount runs 1..12 and weight 1.5..40.5, for example i = 0
        // gives amount 1 and weight "1.5".
        main->amount_entry->setText(QString::number(1 + i % 12));
        main->weight_entry->setText(QString::number(1 + i % 40) + ".5");
        const std::size_t boxes_before = boxes.shown.size();

        QElapsedTimer clock;
        clock.start();
        // Starts at 0, so the first gap is counted from the clock's start just before the click.
        qint64 last_turn = 0;
        QTimer beat;
        // Each timeout records the time since the previous one. With a free loop the gaps stay
        // near 10 ms, and anything longer is time the loop spent elsewhere. The timer is local, so
        // it stops at the end of each iteration or on break.
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            phase.gaps.push_back(static_cast<double>(now - last_turn) / 1e6);
            last_turn = now;
        });
        beat.start(10);
        main->send_button->click();
        // A new entry in the recorder is taken as the answer box; a timeout marks the phase
        // incomplete and stops its remaining Sends.
        if (!wait_until([&] { return boxes.shown.size() > boxes_before; }, 30000)) {
            std::cerr << name << ": Send " << i + 1 << " showed no box within 30 s\n";
            phase.complete = false;
            break;
        }
        phase.answers.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        beat.stop();
        ++phase.sends;
    }
    // Leaves the link open, so the next phase or shutdown is not stuck behind a stall.
    relay.set_mode(test::TcpRelay::Mode::Pass);
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const double own = cpu_seconds_of(RUSAGE_SELF) - own_at_start;
    // Example: 4.0 machine-busy seconds minus 1.0 own seconds over 1.5 s of wall time gives 2.0
    // cores. The result is clamped at 0 because the two counters are read at slightly different
    // moments.
    phase.other_cores = std::max(0.0, machine_busy_seconds() - busy_at_start - own) / seconds;
    // Sorting lets back() give the longest value and percentile() index directly.
    std::sort(phase.gaps.begin(), phase.gaps.end());
    std::sort(phase.answers.begin(), phase.answers.end());
    return phase;
}

}  // namespace

int main(int argc, char** argv) {
    int sends = 10;
    std::vector<std::string> phases{"idle", "busy"};
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--sends" && i + 1 < argc) {
            // atoi turns a non-number into 0, which runs each phase with no Sends.
            sends = std::atoi(argv[++i]);
        } else if (name == "--phases" && i + 1 < argc) {
            phases.clear();
            std::stringstream list(argv[++i]);
            for (std::string phase; std::getline(list, phase, ',');) phases.push_back(phase);
        } else {
            std::cerr << kUsage << "\n";
            return name == "--help" ? 0 : 2;
        }
    }
    for (const std::string& phase : phases)
        if (phase != "idle" && phase != "busy") {
            std::cerr << "unknown phase " << phase << "\n" << kUsage << "\n";
            return 2;
        }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's own lines (one per label) and the offscreen platform's notes would bury the figures.
    const int report_fd = ::dup(STDOUT_FILENO);
    // The duplicated descriptor keeps the real stdout for the report while everything printed
    // through stdout, such as the window's own lines, goes to /dev/null.
    if (report_fd < 0 || !std::freopen("/dev/null", "w", stdout)) return 1;
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg && !message.contains("propagateSizeHints"))
            std::cerr << message.toStdString() << "\n";
    });
    std::ostringstream report;
    // Writes the buffered report straight to the saved descriptor and empties the buffer, so each
    // flush prints only what was added since the last one.
    const auto flush_report = [&] {
        const std::string text = report.str();
        report.str({});
        [[maybe_unused]] const ssize_t written = ::write(report_fd, text.data(), text.size());
    };
    QApplication application(argc, argv);

    const db::ConnectionSettings settings = db::load_connection_settings(db::ConnectionRole::Program);
    try {
        db::Connection setup(settings);
        for (const db::MissingTable& missing : db::ensure_schema(setup))
            throw std::runtime_error("cannot make the table " + missing.table + ": " + missing.reason);
        // Inserts the benchmark batch only when it is absent, so repeated runs against one
        // database do not duplicate it.
        if (!station::batch_registered(setup, kBatch))
            setup.execute("INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION) VALUES (?, ?, ?)",
                          {kBatch, std::string("window"), std::string("The window's benchmark")});
    } catch (const std::exception& error) {
        std::cerr << "Cannot reach the database: " << error.what() << "\n";
        return 1;
    }

    // A site folder of its own: faces, icon, journal, labels.
    test::TemporaryWorkdir workdir;
    std::ofstream("config.json") << R"({"language": "en"})";
    std::ofstream("tarnvik.conf") << "[station]\noffline = yes\n";
    test::ScopedDialogRecorder boxes;
    test::ScopedDesktopRecorder desktop;

    std::string host = settings.host.substr(0, settings.host.find(','));
    if (host.empty() || host == "localhost") host = "127.0.0.1";
    test::TcpRelay relay(host, settings.port ? settings.port : 3306);
    relay.start();
    // The program's own database connection is pointed at the relay, so set_mode can stall it.
    db::ConnectionSettings through = settings;
    through.host = "127.0.0.1";
    through.port = relay.port();
    db::open_mysqlcon(through);

    auto* main = new station::MainScreen("bench-window");
    main->show();
    // Sends are pressed only after the engine reports it has started.
    if (!wait_until([&] { return main->engine->started(); }, 30000)) {
        std::cerr << "the station's engine did not start within 30 s\n";
        return 1;
    }

    report << "the main window, offline = yes; " << sends
              << " Sends per phase, each against a server whose link stalls (nothing waiting before it); "
                 "a 10 ms timer measures the loop's turns from the press to the box; load at the start "
           << load_average() << "\n";
    flush_report();
    std::vector<Phase> results;
    for (const std::string& name : phases) {
        std::unique_ptr<BusyCores> busy;
        // At least two spinners, or one per reported hardware thread if that is more;
        // hardware_concurrency() may report 0, which gives 2. The unique_ptr ends with the
        // iteration, killing them before the next phase.
        if (name == "busy") busy = std::make_unique<BusyCores>(std::max(2u, std::thread::hardware_concurrency()));
        results.push_back(run_phase(name, sends, main, relay, *boxes));
    }

    report << std::fixed << std::setprecision(1);
    report << "\n| phase | Sends | loop turns | longest gap ms | p99 gap ms | p50 gap ms | press to box, longest ms | "
                 "rest of the machine (cores; the busy loops included) |\n|---|---:|---:|---:|---:|---:|---:|---:|\n";
    bool complete = true;
    for (const Phase& phase : results) {
        complete = complete && phase.complete;
        report << "| " << (phase.name == "idle" ? "idle" : "both cores busy (two busy-loop processes)") << " | "
                  << phase.sends << " | " << phase.gaps.size() << " | "
                  << (phase.gaps.empty() ? 0 : phase.gaps.back()) << " | " << percentile(phase.gaps, 0.99) << " | "
                  << percentile(phase.gaps, 0.50) << " | " << (phase.answers.empty() ? 0 : phase.answers.back())
                  << " | " << std::setprecision(2) << phase.other_cores << std::setprecision(1) << " |\n";
    }
    // One line of name=value pairs per run, with gaps in milliseconds at one decimal.
    report << "\nSUMMARY";
    for (const Phase& phase : results)
        report << " " << phase.name << "_longest_gap_ms=" << (phase.gaps.empty() ? 0 : phase.gaps.back()) << " "
                  << phase.name << "_p99_gap_ms=" << percentile(phase.gaps, 0.99);
    report << "\n";
    flush_report();

    relay.set_mode(test::TcpRelay::Mode::Pass);
    main->close();
    // Runs pending deleteLater deletions before the database connection is closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    db::close_mysqlcon();
    // Fails when any phase timed out, even though its partial figures were still reported.
    return complete ? 0 : 1;
}
