// Many stations sending at once against one database, with faults on command, and the
// reconciliation of what each Send reported against what was stored and labelled.
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "common/host_port.h"
#include "scripts/bench/stations/beside.h"
#include "scripts/bench/stations/reconcile.h"
#include "scripts/bench/stations/station.h"
#include "station/weighing.h"
#include "tests/support/tcp_relay.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tarnvik;
using Steady = std::chrono::steady_clock;

namespace {

// Printed after `--help` and after any parse error. The defaults in parentheses match the initial
// values in Options, so change both together.
const char* const kUsage = R"(station_load --folder DIR [options]
  --stations N         simulated stations, each a process with its own connection (8)
  --seconds S          how long they send (120)
  --count K            stop each station after K stored weighings, within --seconds
  --rate R             Sends per second per station; 0: as fast as it can (0)
  --batch NUMBER       the plain batch (no GTIN); registered, or its tare set, before the run (LOAD-T1)
  --gs1-batch NUMBER   the batch with a GTIN and a shelf life (LOAD-G1)
  --gtin GTIN          that batch's GTIN (09501101530003)
  --shelf-life DAYS    that batch's shelf life (21)
  --tare KG            both batches' tare (0.250)
  --batches WHICH      gs1 | plain | both: the batches the weighings name, in turn (both)
  --typed              the operator types the net weight; else it comes from the scale, tare and all
  --fonts DIR          where LiberationSans-Regular.ttf and -Bold.ttf are
  --proxy              send through the harness's TCP proxy even without a network fault
  --fault KIND         none | kill | stop | drop | stall | labels | node-kill | node-reject
  --fault-at S         seconds into the run (a third of the run)
  --fault-for S        stop 5, drop 10, stall 15, labels 10; node-kill: seconds before the node returns (20);
                       node-reject: seconds the node refuses work (20)
  --server-pid-file F  the server process to kill or pause
  --restart CMD        the shell command that starts the server (kill, node-kill) and returns once it answers
  --reject CMD         node-reject: the shell command that makes the node in use refuse every query
  --accept CMD         node-reject: the shell command that makes it take work again
  --offline            the stations complete Sends the server does not answer and deliver them later
  --kill-station       kill station 1 (SIGKILL) halfway through the fault and start it again
  --kill-station-at S  kill it at S seconds into the run instead
  --verifyd PATH       run this verification service on the same database and ask it for one record
                       ten times a second, counting its answers
  --admin-every S      add an employee and a batch every S seconds, as the administration program does
  --admin-ddl          before each add, also issue that table's CREATE TABLE IF NOT EXISTS, as the
                       administration program once did at every add
  --retry-pause-ms MS  how long an operator takes to send again after an error box (250)
  --cpu-of FILES       pid files, comma-separated, of the servers whose CPU time each Send is charged
  --as-user NAME       run the stations as this account when started as root (nobody); "" keeps root
Database settings come from TARNVIK_DB_* (or database.conf).)";

// Option values with their defaults. `fault_at`, `fault_for` and `kill_station_at` start at -1,
// meaning "not given"; parse replaces each with a value derived from the others.
struct Options {
    int stations = 8;
    double seconds = 120;
    long count = 0;
    double rate = 0;
    fs::path folder;
    std::string batch = "LOAD-T1";
    std::string gs1_batch = "LOAD-G1";
    std::string gtin = "09501101530003";
    int shelf_life_days = 21;
    std::string tare = "0.250";
    std::string batches = "both";
    bool typed = false;
    fs::path fonts = "/usr/share/fonts/truetype/liberation2";
    bool proxy = false;
    std::string fault = "none";
    double fault_at = -1;
    double fault_for = -1;
    fs::path server_pid_file;
    std::string restart;
    int retry_pause_ms = 250;
    bool offline = false;
    bool kill_station = false;
    double kill_station_at = -1;
    std::string reject;
    std::string accept;
    fs::path verifyd;
    double admin_every = 0;
    bool admin_ddl = false;
    std::string as_user = "nobody";
    std::vector<fs::path> cpu_of;
};

// Walks argv once, from left to right. An option that takes a value consumes the next argument.
// The numeric options go through stoi, stol or stod, which throw on text that is not a number.
// main catches the exception and exits with status 2. After the loop, the options are
// cross-checked and the derived defaults are filled in.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Advancing `i` here makes the loop skip the value. An option given last with no value
        // throws instead of reading past argv.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
            return argv[++i];
        };
        // Options in this chain that take no value (`--typed`, `--proxy`, `--offline`,
        // `--kill-station`, `--admin-ddl`) only set a flag. A repeated option keeps its last
        // value, except `--cpu-of`, which appends.
        if (name == "--stations") o.stations = std::stoi(value());
        else if (name == "--seconds") o.seconds = std::stod(value());
        else if (name == "--count") o.count = std::stol(value());
        else if (name == "--rate") o.rate = std::stod(value());
        else if (name == "--folder") o.folder = value();
        else if (name == "--batch") o.batch = value();
        else if (name == "--gs1-batch") o.gs1_batch = value();
        else if (name == "--gtin") o.gtin = value();
        else if (name == "--shelf-life") o.shelf_life_days = std::stoi(value());
        else if (name == "--tare") o.tare = value();
        else if (name == "--batches") o.batches = value();
        else if (name == "--typed") o.typed = true;
        else if (name == "--fonts") o.fonts = value();
        else if (name == "--proxy") o.proxy = true;
        else if (name == "--fault") o.fault = value();
        else if (name == "--fault-at") o.fault_at = std::stod(value());
        else if (name == "--fault-for") o.fault_for = std::stod(value());
        else if (name == "--server-pid-file") o.server_pid_file = value();
        else if (name == "--restart") o.restart = value();
        else if (name == "--retry-pause-ms") o.retry_pause_ms = std::stoi(value());
        else if (name == "--as-user") o.as_user = value();
        else if (name == "--cpu-of") {
            // Splits the list on commas. Empty pieces, as in "a,,b" or a trailing comma, are
            // skipped and never become a path.
            std::stringstream list(value());
            for (std::string file; std::getline(list, file, ',');)
                if (!file.empty()) o.cpu_of.push_back(file);
        }
        else if (name == "--offline") o.offline = true;
        else if (name == "--kill-station") o.kill_station = true;
        else if (name == "--kill-station-at") o.kill_station_at = std::stod(value());
        else if (name == "--reject") o.reject = value();
        else if (name == "--accept") o.accept = value();
        else if (name == "--verifyd") o.verifyd = value();
        else if (name == "--admin-every") o.admin_every = std::stod(value());
        else if (name == "--admin-ddl") o.admin_ddl = true;
        else if (name == "--help") {
            // Exits at once with status 0, so options after `--help`, valid or not, are never
            // looked at.
            std::cout << kUsage << "\n";
            std::exit(0);
        } else throw std::invalid_argument("unknown option " + name);
    }
    // `--folder` is the only option without a usable default: journals, station folders and state
    // all live under it.
    if (o.folder.empty()) throw std::invalid_argument("--folder is needed");
    if (o.batches != "gs1" && o.batches != "plain" && o.batches != "both")
        throw std::invalid_argument("--batches takes gs1, plain or both");
    // The default length of each fault kind in seconds. The map also serves as the list of
    // accepted `--fault` names. For example, `--fault stall` without `--fault-for` holds the stall
    // for 15 s.
    static const std::map<std::string, double> default_length{
        {"none", 0}, {"kill", 0}, {"stop", 5}, {"drop", 10}, {"stall", 15}, {"labels", 10}, {"node-kill", 20}, {"node-reject", 20}};
    const auto known = default_length.find(o.fault);
    if (known == default_length.end()) throw std::invalid_argument("unknown fault " + o.fault);
    // An explicit `--fault-for 0` is kept, because only the -1 sentinel is replaced.
    if (o.fault_for < 0) o.fault_for = known->second;
    // For example, `--seconds 120` with no `--fault-at` starts the fault 40 s into the run.
    if (o.fault_at < 0) o.fault_at = o.seconds / 3;
    // These faults signal the server process directly, so its pid file is required.
    if ((o.fault == "kill" || o.fault == "stop" || o.fault == "node-kill") && o.server_pid_file.empty())
        throw std::invalid_argument("--fault " + o.fault + " needs --server-pid-file");
    // After a kill, something must bring the server back. Without a restart command the stations
    // could not recover.
    if ((o.fault == "kill" || o.fault == "node-kill") && o.restart.empty())
        throw std::invalid_argument("--fault " + o.fault + " needs --restart");
    // node-reject only runs these two shell commands; the harness itself does nothing to the node.
    if (o.fault == "node-reject" && (o.reject.empty() || o.accept.empty()))
        throw std::invalid_argument("--fault node-reject needs --reject and --accept");
    // drop and stall work by switching the proxy's mode, so they turn the proxy on. This keeps the
    // `proxy` pointer passed to inject_fault non-null for these kinds.
    if (o.fault == "drop" || o.fault == "stall") o.proxy = true;
    // The default kill time is halfway through the fault. For example, with fault_at 40 and a 15 s
    // stall, station 1 is killed at 47.5 s. With fault none, fault_for is 0, so the kill comes at
    // fault_at.
    if (o.kill_station_at < 0) o.kill_station_at = o.fault_at + o.fault_for / 2;
    return o;
}

// The difference of two steady-clock nanosecond stamps, in seconds. It is negative when `to` is
// earlier than `from`.
double seconds_between(std::int64_t from, std::int64_t to) { return (to - from) / 1e9; }

// The first server of a host list: the proxy relays to it alone.
std::pair<std::string, unsigned> first_host(const db::ConnectionSettings& settings) {
    // Only the text before the first comma counts, so "db1:3307,db2" gives host "db1". The
    // settings' port, or 3306 when it is zero, is used unless the host names its own.
    std::string host = settings.host.substr(0, settings.host.find(','));
    unsigned port = settings.port ? settings.port : 3306;
    // A trailing ":port" is split off only when the host holds exactly one colon. A host with
    // several colons is left whole, and the port stays as chosen above.
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
        port = static_cast<unsigned>(std::stoul(host.substr(colon + 1)));
        host = host.substr(0, colon);
    }
    return {host.empty() || host == "localhost" ? "127.0.0.1" : host, port};
}

// Reads the first number in the file. A missing file, non-numeric text, zero or a negative value
// all leave `pid` at or below 0 and throw.
pid_t read_pid(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    if (pid <= 0) throw std::runtime_error("no process id in " + file.string());
    return static_cast<pid_t>(pid);
}

// Whether the process is gone; a killed server may linger as a zombie until its parent reaps it.
bool process_gone(pid_t pid) {
    // A missing stat file means the pid no longer exists, and that counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The state letter follows ") " after the command name. rfind is used because the name itself
    // may contain ')'. A line too short to hold the state is also treated as gone.
    const auto close = line.rfind(')');
    return close == std::string::npos || line.size() < close + 3 || line[close + 2] == 'Z';
}

// Polls every 10 ms for at most 30 s. On timeout it returns without error, and the caller goes on
// to restart the server anyway.
void wait_gone(pid_t pid) {
    const auto limit = Steady::now() + std::chrono::seconds(30);
    while (!process_gone(pid) && Steady::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Compilers of the other engineers on the same two cores, counted once a second.
int compilers_running() {
    int count = 0;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* item = ::readdir(proc)) {
            if (item->d_name[0] < '0' || item->d_name[0] > '9') continue;
            std::ifstream comm(std::string("/proc/") + item->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            // Only these three command names count; any other build tool is not counted as a
            // compiler.
            if (name == "cc1plus" || name == "cc1" || name == "ld") ++count;
        }
        ::closedir(proc);
    }
    return count;
}

// The first two fields of /proc/loadavg are the 1- and 5-minute load averages. An unreadable file
// gives empty strings around the text.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

// User and system CPU seconds a process has used so far; nothing once it is gone.
std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The text after ") " begins with the state, which is field 3 in the proc numbering, so the
    // loop counts from 3. Fields 14 and 15 are user and system time in clock ticks.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    // Ticks become seconds through the kernel's tick rate. For example, 250 ticks at 100 ticks per
    // second give 2.5 s.
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds the whole machine has spent busy so far, every core together.
double machine_busy_seconds() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return static_cast<double>(user + nice + system + irq + softirq + steal) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One server named by `--cpu-of`. Its CPU seconds at the start are subtracted from a second
// reading at the end to get what it spent during the run.
struct ServerCpu {
    pid_t pid = 0;
    double at_start = 0;
};

// The times of one injected fault, in steady-clock nanoseconds, plus text appended to the fault
// line of the report.
struct FaultTimes {
    std::int64_t start = 0;
    std::int64_t end = 0;          // when the fault was over: stations may send again from here
    std::int64_t recover_from = 0;  // what "sending again" is measured from
    std::string note;
};

// Runs on a thread of its own. It sleeps until `fault_at` seconds after the run's start, applies
// the fault, holds it, lifts it, and returns the times. Recovery and delivery are later measured
// from these times.
FaultTimes inject_fault(const Options& o, SteadyTime run_start, test::TcpRelay* proxy,
                        const std::vector<fs::path>& label_folders) {
    FaultTimes times;
    // If `fault_at` is already past, for example because the stations took long to start, the
    // fault begins at once.
    std::this_thread::sleep_until(run_start + std::chrono::milliseconds(static_cast<long>(o.fault_at * 1000)));
    const auto now = [] { return steady_ns(Steady::now()); };
    const auto hold = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(o.fault_for * 1000))); };
    // A command that fails is noted in the report, not thrown, so the run and its reconciliation
    // still complete.
    const auto run = [&](const std::string& command) {
        const int status = std::system(command.c_str());
        if (status != 0) times.note += " (" + command + " returned " + std::to_string(status) + ")";
    };
    const auto restart = [&] { run(o.restart); };
    times.start = now();
    // The server is killed hard and then waited for until it is gone, so the restart command does
    // not start a server while the old one still holds its files or port.
    if (o.fault == "kill" || o.fault == "node-kill") {
        const pid_t pid = read_pid(o.server_pid_file);
        ::kill(pid, SIGKILL);
        wait_gone(pid);
        // A node-kill leaves the node down for `fault_for` seconds before the restart, to let the
        // stations move to another node of the cluster.
        if (o.fault == "node-kill") hold();
        const std::int64_t restarting = now();
        restart();
        times.end = now();
        // substr(0, 5) trims the six-decimal text of to_string. For example, "3.214567" is shown
        // as "3.214".
        times.note += "; restart took " + std::to_string(seconds_between(restarting, times.end)).substr(0, 5) + " s";
        // After a plain kill the stations can only store once the server is back, so recovery is
        // measured from the end of the restart. After a node-kill it is measured from the kill
        // itself.
        times.recover_from = o.fault == "kill" ? times.end : times.start;
        if (o.fault == "node-kill") {
            // For a node-kill, the fault is reported as ending at the kill. Delivery of waiting
            // rows is therefore also timed from the kill, and the node's return is stated in the
            // note instead.
            times.end = times.start;
            times.note += "; the node was back " +
                          std::to_string(seconds_between(times.start, now())).substr(0, 5) + " s after the kill";
        }
        return times;
    }
    // The node refuses work between the two commands. Recovery counts from the moment refusal
    // began, since stations may move to another node.
    if (o.fault == "node-reject") {
        run(o.reject);
        hold();
        run(o.accept);
        times.end = now();
        times.recover_from = times.start;
        return times;
    }
    // SIGSTOP freezes the server without closing its connections, so Sends hang rather than fail
    // until SIGCONT.
    if (o.fault == "stop") {
        const pid_t pid = read_pid(o.server_pid_file);
        ::kill(pid, SIGSTOP);
        hold();
        ::kill(pid, SIGCONT);
    } else if (o.fault == "drop" || o.fault == "stall") {
        // Drop and stall act only on traffic through the proxy, which every station uses when the
        // proxy is on.
        proxy->set_mode(o.fault == "drop" ? test::TcpRelay::Mode::Drop : test::TcpRelay::Mode::Stall);
        hold();
        proxy->set_mode(test::TcpRelay::Mode::Pass);
    } else if (o.fault == "labels") {
        // Removing write permission on every station folder makes label writing fail, while
        // inserts go on. A station running as root is not stopped by the mode bits, as main warns.
        for (const fs::path& folder : label_folders) ::chmod(folder.c_str(), 0555);
        hold();
        for (const fs::path& folder : label_folders) ::chmod(folder.c_str(), 0755);
    }
    // For stop, drop, stall and labels, both the fault's end and the recovery point are the moment
    // the fault was lifted.
    times.end = times.recover_from = now();
    return times;
}

// The tables (made as the administration program makes them at its start), the run's batch
// and the verification service's record; returns the port of the server that answered.
// Done in a process of its own: a connection made here would leave this process's memory
// of a cluster's good host to every station forked from it, where a station started again
// must begin from what its own folder remembers, as a new program does.
std::string prepare_database(const db::ConnectionSettings& settings, const Options& o, const std::string& probe_token) {
    int answer[2];
    if (::pipe(answer) != 0) throw std::runtime_error("no pipe");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        ::close(answer[0]);
        std::string said;
        try {
            db::Connection setup(settings);
            // ensure_schema reports the tables it could not make. The first one aborts the set-up
            // with its reason.
            for (const db::MissingTable& missing : db::ensure_schema(setup))
                throw std::runtime_error("cannot make the table " + missing.table + ": " + missing.reason);
            // The register holds the run's product facts, whatever an earlier run left there.
            const auto registered = [&](const std::string& number, const db::Param& gtin, const db::Param& shelf_life,
                                        const std::string& description) {
                // Inserts the batch only when it is not registered. The UPDATE that follows runs
                // every time, so a rerun with another `--tare` or `--gtin` overwrites what an
                // earlier run left.
                if (!station::batch_registered(setup, number))
                    setup.execute("INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION) VALUES (?, ?, ?)",
                                  {number, std::string("load"), description});
                setup.execute("UPDATE batch SET GTIN = ?, TARE = ?, SHELF_LIFE_DAYS = ? WHERE NUMBER = ?",
                              {gtin, o.tare, shelf_life, number});
            };
            // The plain batch gets default-constructed parameters for GTIN and shelf life, unlike
            // the retail batch below.
            registered(o.batch, db::Param{}, db::Param{}, "Simulated stations");
            registered(o.gs1_batch, o.gtin, static_cast<long long>(o.shelf_life_days), "Simulated stations, retail");
            // The probe record is stored under `probe_token`, with a fixed weighing time, and only
            // when a verification service will ask for it.
            if (!o.verifyd.empty())
                station::store_weighing(setup, {"verify-probe", o.batch, "1", "1", {2026, 3, 5, 10, 30, 0}, {}},
                                        probe_token);
            // The port of the server that answered. main prints it as the server in use.
            said = "port " + setup.execute("SELECT @@port").rows.at(0)[0].display();
        } catch (const std::exception& error) {
            said = error.what();
        }
        // The result of the write is ignored. _exit ends the child without running the exit
        // handlers and destructors inherited from the parent.
        [[maybe_unused]] const ssize_t written = ::write(answer[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string said;
    char buffer[512];
    // Reads until end of file, which comes when the child exits and its write end closes. A child
    // that died without writing leaves `said` empty.
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    // An empty answer means the child ended without reporting. Any other text is the child's error
    // message.
    if (!said.starts_with("port ")) throw std::runtime_error(said.empty() ? "the set-up process ended" : said);
    return said.substr(5);
}

// "node 2 (port 47269)" for a server of the host list, else the port alone.
std::string server_name(const db::ConnectionSettings& settings, const std::string& port) {
    const auto hosts = parse_host_list(settings.host);
    for (std::size_t i = 0; hosts.size() > 1 && i < hosts.size(); ++i)
        if (hosts[i].port && std::to_string(*hosts[i].port) == port)
            return "node " + std::to_string(i + 1) + " (port " + port + ")";
    return "port " + port;
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

// The order of steps: parse, prepare the database, set up station folders and journals, fork the
// stations, wait until every station is ready, send the common start, inject faults, reap the
// stations, then report statistics and reconcile.
int main(int argc, char** argv) {
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n\n" << kUsage << "\n";
        return 2;
    }
    // XDG_STATE_HOME is set before the settings are loaded and before any fork, so the set-up
    // child inherits it too.
    fs::create_directories(o.folder / "state");
    // The host of a cluster found good is remembered per process folder, never in the account's own.
    ::setenv("XDG_STATE_HOME", fs::absolute(o.folder / "state").c_str(), 1);
    const db::ConnectionSettings settings = db::load_connection_settings(db::ConnectionRole::Program);

    // Every row of this run carries the run's mark in its Users column.
    std::random_device seed;
    char mark[16];
    std::snprintf(mark, sizeof mark, "r%06x-", seed() & 0xFFFFFF);
    const std::string operator_prefix = mark;

    // The record whose page the verification service is asked for; not one of the run's rows.
    const std::string probe_token = operator_prefix + "probe";
    // The port of the server that the set-up reached, used only for the header line.
    std::string server_port;
    try {
        server_port = prepare_database(settings, o, probe_token);
    } catch (const std::exception& error) {
        std::cerr << "Cannot reach the database: " << error.what() << "\n";
        return 1;
    }

    // An account is looked up only when running as root with a non-empty `--as-user`. The passwd
    // record is copied because getpwnam returns storage that later lookups overwrite.
    std::optional<passwd> account;
    if (::geteuid() == 0 && !o.as_user.empty()) {
        const passwd* found = ::getpwnam(o.as_user.c_str());
        if (!found) {
            std::cerr << "No account named " << o.as_user << "\n";
            return 1;
        }
        account = *found;
    }

    // root ignores a folder's missing write bit, so the labels fault would not show up.
    if (o.fault == "labels" && ::geteuid() == 0 && !account)
        std::cout << "The stations run as root, which writes into read-only folders: the labels fault does nothing.\n";

    // The shared journal folder, then one folder per station named station-01, station-02, and so
    // on.
    fs::create_directories(o.folder / "journal");
    ::chmod(o.folder.c_str(), 0755);
    std::vector<fs::path> label_folders;
    std::vector<int> journals;
    for (int s = 1; s <= o.stations; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "station-%02d", s);
        const fs::path folder = fs::absolute(o.folder / name);
        fs::create_directories(folder);
        // A site folder: the station keeps its labels and its journal here.
        std::ofstream(folder / "tarnvik.conf") << "# a simulated station\n";
        // The two Liberation fonts are copied under the names the station looks for. copy_file
        // throws if a font is missing from `--fonts`, and nothing here catches it.
        for (const auto& [from, to] : {std::pair{"LiberationSans-Regular.ttf", "arial.ttf"},
                                       std::pair{"LiberationSans-Bold.ttf", "arialbd.ttf"}})
            fs::copy_file(o.fonts / from, folder / to, fs::copy_options::overwrite_existing);
        // The folder and its files must belong to the account the station runs as, so that it can
        // write labels and state there. A failed chown is ignored.
        if (account) {
            for (const fs::path& owned : {folder, folder / "arial.ttf", folder / "arialbd.ttf", folder / "tarnvik.conf"})
                [[maybe_unused]] const int changed = ::chown(owned.c_str(), account->pw_uid, account->pw_gid);
        }
        fs::create_directories(folder / "state");
        if (account)
            [[maybe_unused]] const int changed = ::chown((folder / "state").c_str(), account->pw_uid, account->pw_gid);
        ::chmod(folder.c_str(), 0755);
        label_folders.push_back(folder);
        const fs::path journal = o.folder / "journal" / (std::string(name) + ".tsv");
        // O_TRUNC empties a journal left by an earlier run. O_APPEND makes the restarted station 1
        // add its lines after those of the killed one, through the same file. The descriptor
        // reaches the stations by fork. O_CLOEXEC only keeps it out of commands run through
        // system().
        const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::cerr << "Cannot write " << journal << "\n";
            return 1;
        }
        journals.push_back(fd);
    }

    // The proxy relays to the first host only. The stations are pointed at it, while `settings`
    // stays direct for set-up, the office adds and the reconciliation.
    std::unique_ptr<test::TcpRelay> proxy;
    db::ConnectionSettings station_settings = settings;
    if (o.proxy) {
        const auto [host, port] = first_host(settings);
        proxy = std::make_unique<test::TcpRelay>(host, port);
        station_settings.host = "127.0.0.1";
        station_settings.port = proxy->port();
    }

    // Header line. `--count` appears as "K weighings each or S s", since a station stops at
    // whichever comes first.
    std::cout << o.stations << " stations, " << (o.count ? std::to_string(o.count) + " weighings each" : "")
              << (o.count ? " or " : "") << o.seconds << " s, "
              << (o.rate > 0 ? (std::ostringstream() << o.rate << " Sends/s each").str() : "as fast as they can")
              << (o.proxy ? ", through the TCP proxy" : "")
              << (o.offline ? ", offline = yes" : "") << (o.kill_station ? (std::ostringstream() << ", station 1 killed at +" << o.kill_station_at << " s").str() : "")
              << "; fault: " << o.fault;
    // A kill has no duration, so no length is printed for it.
    if (o.fault != "none" && o.fault != "kill") std::cout << " for " << o.fault_for << " s";
    if (o.fault != "none") std::cout << " at +" << o.fault_at << " s";
    if (o.admin_every > 0)
        std::cout << "; the office adds an employee and a batch every " << o.admin_every << " s"
                  << (o.admin_ddl ? ", each after its table's CREATE TABLE IF NOT EXISTS" : "");
    if (!o.verifyd.empty()) std::cout << "; the verification service is asked for a record 10 times a second";
    std::cout << "\nserver in use: " << server_name(settings, server_port) << "; stations run as "
              << (account ? o.as_user : std::string(::getuid() == 0 ? "root" : "this account"))
              << "; compilers running at start: " << compilers_running() << ", load " << load_average() << "\n"
              << std::flush;

    // A service that cannot be started ends the run before any station is forked.
    std::unique_ptr<VerificationProbe> probe;
    if (!o.verifyd.empty()) {
        try {
            probe = std::make_unique<VerificationProbe>(o.verifyd, fs::absolute(o.folder / "verify"), probe_token);
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            return 1;
        }
    }

    // Pid files that are missing or unreadable are skipped silently. A server already gone at this
    // point counts from 0 CPU seconds.
    std::vector<ServerCpu> servers;
    for (const fs::path& file : o.cpu_of) {
        try {
            const pid_t pid = read_pid(file);
            servers.push_back({pid, cpu_seconds(pid).value_or(0)});
        } catch (const std::exception&) {
        }
    }
    // Machine CPU and wall time are measured from here, so the stations' start-up and the
    // handshake are included.
    const double machine_busy_at_start = machine_busy_seconds();
    const SteadyTime measured_from = Steady::now();
    // Moved to the go once every station has read the register copy.
    SteadyTime start = Steady::now() + std::chrono::milliseconds(1500);
    SteadyTime stop = start + std::chrono::milliseconds(static_cast<long>(o.seconds * 1000));
    // Every station writes one byte to `ready`. The parent writes one 8-byte start time per
    // station to `go`, and each station reads one value.
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    // Runs in the child. It points the station at its own folder and state, drops root when an
    // account is set, builds the plan and exits with run_station's status. Exit status 3 means
    // chdir failed, 4 means the account could not be taken on.
    const auto spawn = [&](int s, int journal_fd, bool wait_for_go) -> pid_t {
        const pid_t child = ::fork();
        if (child != 0) return child;
        if (proxy) proxy->forget_in_child();
        if (::chdir(label_folders[s - 1].c_str()) != 0) ::_exit(3);
        ::setenv("XDG_STATE_HOME", (label_folders[s - 1] / "state").c_str(), 1);
        // Supplementary groups and the group go first, because once setuid has dropped root,
        // setgroups and setgid would be refused.
        if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 ||
                        ::setuid(account->pw_uid) != 0))
            ::_exit(4);
        StationPlan plan;
        plan.number = s;
        char token[32];
        std::snprintf(token, sizeof token, "%s%02d", operator_prefix.c_str(), s);
        plan.operator_token = token;
        // With "both", the retail batch comes first, so weighing 0 names it and the batches then
        // alternate.
        if (o.batches != "plain") plan.batches.push_back(o.gs1_batch);
        if (o.batches != "gs1") plan.batches.push_back(o.batch);
        plan.from_scale = !o.typed;
        // The child closes the pipe ends it does not use. A station started without the handshake
        // keeps -1 in both descriptors, and run_station skips the wait.
        if (wait_for_go) {
            ::close(ready[0]);
            ::close(go[1]);
            plan.ready_fd = ready[1];
            plan.go_fd = go[0];
        }
        plan.settings = station_settings;
        plan.start = start;
        plan.stop = stop;
        plan.count = o.count;
        plan.rate = o.rate;
        plan.retry_pause_ms = o.retry_pause_ms;
        plan.offline = o.offline;
        plan.journal_fd = journal_fd;
        ::_exit(run_station(plan));
    };
    std::vector<pid_t> children;
    for (int s = 1; s <= o.stations; ++s) {
        const pid_t child = spawn(s, journals[s - 1], true);
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        children.push_back(child);
    }
    // Station 1's lines stay open for the station started again after its kill.
    for (std::size_t i = 0; i < journals.size(); ++i)
        if (!(o.kill_station && i == 0)) ::close(journals[i]);
    if (proxy) proxy->start();
    ::close(ready[1]);
    ::close(go[0]);
    // The run, and so the fault, begins once every station's engine has started.
    const auto ready_by = Steady::now() + std::chrono::seconds(90);
    // Waits for one byte per station, sharing one 90 s deadline across all of them. A timeout, a
    // poll error or end of file kills every station and ends with status 1.
    for (int readied = 0; readied < o.stations;) {
        pollfd wait{ready[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ready_by - Steady::now()).count();
        char byte = 0;
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0 || ::read(ready[0], &byte, 1) != 1) {
            std::cerr << "only " << readied << " of " << o.stations << " stations started\n";
            for (const pid_t child : children) ::kill(child, SIGKILL);
            return 1;
        }
        ++readied;
    }
    // The common start is 100 ms after the last station reported ready, so every station sleeps
    // until the same instant. `stop` keeps the requested length.
    start = Steady::now() + std::chrono::milliseconds(100);
    stop = start + std::chrono::milliseconds(static_cast<long>(o.seconds * 1000));
    const std::int64_t go_at = steady_ns(start);
    // Each 8-byte write is below the pipe's atomic size, so a station never reads half of one
    // start time.
    for (int s = 0; s < o.stations; ++s)
        if (::write(go[1], &go_at, sizeof go_at) != static_cast<ssize_t>(sizeof go_at)) {
            std::perror("go");
            return 1;
        }
    ::close(ready[0]);
    ::close(go[1]);
    std::cout << "every station's engine started; the run begins\n" << std::flush;
    std::unique_ptr<OfficeAdds> office;
    if (o.admin_every > 0)
        office = std::make_unique<OfficeAdds>(settings, operator_prefix, o.admin_every, o.admin_ddl, start, stop,
                                              o.folder / "office.tsv");
    if (probe) probe->start_asking();

    FaultTimes fault;
    std::thread fault_thread;
    // The lambda captures by reference. `fault` is written on the fault thread and read only after
    // the join below.
    if (o.fault != "none")
        fault_thread = std::thread([&] { fault = inject_fault(o, start, proxy.get(), label_folders); });
    // Forked from this thread only, as the first stations were.
    const SteadyTime kill_station_at = start + std::chrono::milliseconds(static_cast<long>(o.kill_station_at * 1000));
    // With no station kill requested this starts true, so the loop never kills a station and polls
    // once a second.
    bool station_killed = !o.kill_station;
    std::int64_t station_restarted_at = 0;

    long compiler_samples = 0, samples = 0;
    std::size_t running = children.size();
    std::vector<bool> reaped(children.size(), false);
    double station_cpu = 0;
    // Until station 1 has been killed, the loop polls every 100 ms so the kill lands close to its
    // time. After that it polls every second until every station has been reaped.
    while (running > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(station_killed ? 1000 : 100));
        // Station 1 is killed, reaped, and forked again with the same journal descriptor and no
        // handshake. The new process starts sending at once, since `start` is already past. The
        // parent then closes its last copy.
        if (!station_killed && Steady::now() >= kill_station_at) {
            station_killed = true;
            ::kill(children[0], SIGKILL);
            int status = 0;
            ::waitpid(children[0], &status, 0);
            children[0] = spawn(1, journals[0], false);
            station_restarted_at = steady_ns(Steady::now());
            ::close(journals[0]);
            std::cout << "station 1 killed at +" << seconds_between(steady_ns(start), station_restarted_at)
                      << " s and started again\n" << std::flush;
        }
        // One sample per pass of the loop. The average printed later is the number of compilers
        // running per sample.
        compiler_samples += compilers_running();
        ++samples;
        for (std::size_t i = 0; i < children.size(); ++i) {
            int status = 0;
            rusage used{};
            // wait4 with WNOHANG reaps a finished station and its CPU usage without blocking. The
            // killed station 1 was reaped by waitpid, so its CPU time is not in `station_cpu`.
            if (!reaped[i] && ::wait4(children[i], &status, WNOHANG, &used) == children[i]) {
                reaped[i] = true;
                station_cpu += static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                               static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
                --running;
                // The status printed is the raw wait status. For example, a station that exits
                // with 5 because rows still waited after draining is shown as 1280.
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    std::cout << "station " << i + 1 << " ended with status " << status << "\n";
            }
        }
    }
    // A server that is gone at the end, killed and perhaps restarted under another pid, cannot be
    // charged, and the report says so.
    double server_cpu = 0;
    bool server_cpu_whole = true;
    for (const ServerCpu& server : servers) {
        if (const auto now = cpu_seconds(server.pid)) server_cpu += *now - server.at_start;
        else server_cpu_whole = false;  // killed in the run: its time is not known
    }
    const double machine_busy = machine_busy_seconds() - machine_busy_at_start;
    const double wall = seconds_between(steady_ns(measured_from), steady_ns(Steady::now()));
    // The fault thread is joined before the proxy is destroyed, because the thread may still be
    // switching the proxy's mode.
    if (fault_thread.joinable()) fault_thread.join();
    proxy.reset();
    const std::vector<VerificationProbe::Answer> verification = probe ? probe->stop_asking() : std::vector<VerificationProbe::Answer>{};
    probe.reset();
    const OfficeAdds::Tally office_tally = office ? office->finish() : OfficeAdds::Tally{};

    // Journals are read by file name, so station 1's lines from both of its processes are read
    // together.
    std::vector<JournalEntry> entries;
    for (int s = 1; s <= o.stations; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "station-%02d.tsv", s);
        auto some = read_journal(o.folder / "journal" / name, s);
        entries.insert(entries.end(), some.begin(), some.end());
    }

    // Latencies come from the stations' own timestamps. Failed Sends are kept apart. Sends
    // completed at the station have no database or label part. Stored Sends are split at
    // `stored_at`.
    const std::int64_t run_start = steady_ns(start);
    std::vector<double> latencies, failed_latencies, database_parts, label_parts;
    std::int64_t last_end = run_start;
    std::vector<long> per_second;
    long completed_at_station = 0;
    for (const JournalEntry& e : entries) {
        // Markers of an attempt's start, of draining and of the node carry no duration.
        if (e.kind == "try" || e.kind == "drained" || e.kind == "node") continue;
        const double ms = (e.end - e.start) / 1e6;
        if (e.kind == "fail") {
            failed_latencies.push_back(ms);
            continue;
        }
        latencies.push_back(ms);
        if (e.kind == "wait") {
            ++completed_at_station;
        } else {
            database_parts.push_back((e.stored_at - e.start) / 1e6);
            label_parts.push_back((e.end - e.stored_at) / 1e6);
        }
        last_end = std::max(last_end, e.end);
        // Buckets by whole seconds since the start. A Send that ended 2.4 s in counts in second 2,
        // and an end before the start counts in second 0.
        const auto second = static_cast<std::size_t>(std::max<std::int64_t>(0, e.end - run_start) / 1000000000);
        if (per_second.size() <= second) per_second.resize(second + 1, 0);
        ++per_second[second];
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(failed_latencies.begin(), failed_latencies.end());
    std::sort(database_parts.begin(), database_parts.end());
    std::sort(label_parts.begin(), label_parts.end());
    // With `--count`, the span runs until the last completed Send ended. Otherwise it is the
    // requested length.
    const double span = o.count ? seconds_between(run_start, last_end) : o.seconds;
    const double sends_per_second = static_cast<double>(latencies.size()) / span;

    std::cout << std::fixed << std::setprecision(1);
    std::cout << "\nSends completed " << latencies.size() << " (" << completed_at_station
              << " of them at the station, delivered later) in " << span << " s: " << sends_per_second
              << " Sends/s; latency p50 " << percentile(latencies, 0.50) << " ms, p99 "
              << percentile(latencies, 0.99) << " ms, max " << (latencies.empty() ? 0 : latencies.back())
              << " ms\n";
    std::cout << "  of which the database (checks and insert) p50 " << percentile(database_parts, 0.50) << " ms, p99 "
              << percentile(database_parts, 0.99) << " ms; the label p50 " << percentile(label_parts, 0.50)
              << " ms, p99 " << percentile(label_parts, 0.99) << " ms\n";
    if (!failed_latencies.empty())
        std::cout << "Sends that failed " << failed_latencies.size() << ", p50 "
                  << percentile(failed_latencies, 0.50) << " ms, max " << failed_latencies.back() << " ms\n";
    if (!latencies.empty()) {
        // Station and server CPU in milliseconds per completed Send. Two cores give 2000 CPU ms
        // per second, so 8 ms per Send gives at most 250 Sends/s.
        const double per_send = (station_cpu + server_cpu) / static_cast<double>(latencies.size()) * 1000;
        std::cout << "CPU per stored Send: stations " << station_cpu / static_cast<double>(latencies.size()) * 1000
                  << " ms, " << (servers.size() > 1 ? "servers " : "server ")
                  << server_cpu / static_cast<double>(latencies.size()) * 1000 << " ms"
                  << (servers.empty() ? " (not measured)" : server_cpu_whole ? "" : " (a server killed in the run is left out)")
                  << "; two idle cores would carry at most " << 2000 / per_send << " Sends/s\n";
    }
    // Busy CPU seconds not spent by the stations or the measured servers, divided by wall time,
    // give the average number of cores that other processes kept busy. For example, 30 s over 120
    // s gives 0.25.
    std::cout << "beside the run: other processes kept "
              << std::max(0.0, machine_busy - station_cpu - server_cpu) / wall << " of the "
              << std::thread::hardware_concurrency() << " cores busy on average, compilers running "
              << (samples ? static_cast<double>(compiler_samples) / samples : 0.0) << " on average; load at the end "
              << load_average() << "\n";
    // Twenty seconds per row, each row labelled with its first second.
    std::cout << "stored Sends per second of the run:";
    for (std::size_t i = 0; i < per_second.size(); ++i) {
        if (i % 20 == 0) std::cout << "\n  " << std::setw(4) << i << " s:";
        std::cout << " " << per_second[i];
    }
    std::cout << "\n";

    double slowest_recovery = 0;
    double slowest_delivery = 0;
    bool every_station_recovered = true;
    // For each station, recovery is the earliest `stored_at` of a Send that began after the fault
    // began and was answered at or after `recover_from`. Stations with no such Send are printed as
    // "never" and make the run's exit status 1.
    if (o.fault != "none") {
        std::cout << "\nfault " << o.fault << " from +" << seconds_between(run_start, fault.start) << " s to +"
                  << seconds_between(run_start, fault.end) << " s" << fault.note << "\n";
        std::cout << "time until each station's next insert answered, from "
                  << (o.fault == "node-kill" ? "the kill" : "the end of the fault") << ":";
        for (int s = 1; s <= o.stations; ++s) {
            std::optional<std::int64_t> first;
            for (const JournalEntry& e : entries)
                // Only a Send begun after the fault began: one answered by a killed server just
                // before it died says nothing about sending again.
                if (e.station == s && (e.kind == "ok" || e.kind == "nolabel" || e.kind == "wait") && e.start >= fault.start &&
                    e.stored_at >= fault.recover_from && (!first || e.stored_at < *first))
                    first = e.stored_at;
            if (first) {
                const double took = seconds_between(fault.recover_from, *first);
                slowest_recovery = std::max(slowest_recovery, took);
                std::cout << " " << std::setprecision(2) << took;
            } else {
                every_station_recovered = false;
                std::cout << " never";
            }
        }
        std::cout << std::setprecision(1) << " s\n";
        // For each station, the earliest drained line at or after the fault's start is measured
        // from the fault's end. A drain before the end counts as 0.
        if (o.offline) {
            // When each station's journal had delivered the last row that waited in the fault.
            std::cout << "rows waiting at the stations delivered, from the end of the fault:";
            for (int s = 1; s <= o.stations; ++s) {
                std::optional<std::int64_t> drained;
                for (const JournalEntry& e : entries)
                    if (e.station == s && e.kind == "drained" && e.end >= fault.start && (!drained || e.end < *drained))
                        drained = e.end;
                if (drained) {
                    const double took = std::max(0.0, seconds_between(fault.end, *drained));
                    slowest_delivery = std::max(slowest_delivery, took);
                    std::cout << " " << std::setprecision(2) << took;
                } else {
                    std::cout << " none waited";
                }
            }
            std::cout << std::setprecision(1) << " s\n";
        }
        // The first labelled Send of any station that ended after the folders were made writable
        // again.
        if (o.fault == "labels") {
            std::optional<std::int64_t> first_label;
            for (const JournalEntry& e : entries)
                if (e.kind == "ok" && e.end >= fault.end && (!first_label || e.end < *first_label)) first_label = e.end;
            if (first_label)
                std::cout << "first label after the folders were writable again: "
                          << seconds_between(fault.end, *first_label) << " s\n";
        }
    }

    // The boxes each station showed, and those a cluster's certification caused.
    long failed_by_conflict = 0;
    std::cout << "failed Sends per station:";
    for (int s = 1; s <= o.stations; ++s) {
        long failed = 0;
        for (const JournalEntry& e : entries)
            if (e.station == s && e.kind == "fail") {
                ++failed;
                if (e.detail.find("1213") != std::string::npos || e.detail.find("Deadlock") != std::string::npos)
                    ++failed_by_conflict;
            }
        std::cout << " " << failed;
    }
    std::cout << "; of all of them, failed with 1213 (a certification conflict): " << failed_by_conflict << "\n";
    // Node lines are listed in journal order. A run of the same port is named once, changes are
    // joined by "->", and the first node after station 1 started again is marked. For example,
    // ports 47269, 47269, 47270 are shown as two names.
    if (o.fault == "node-reject" || o.fault == "node-kill" || o.kill_station) {
        // The servers (by port) that stored each station's Sends, in the order it used them.
        std::cout << "servers each station stored on, in order:\n";
        for (int s = 1; s <= o.stations; ++s) {
            std::cout << "  station " << s << ":";
            std::string shown;  // the port named last
            bool restart_shown = false;
            for (const JournalEntry& e : entries) {
                if (e.station != s || e.kind != "node") continue;
                // A node line belongs to the restarted process when it was written at or after the
                // moment of the restart.
                const bool restarted = o.kill_station && s == 1 && station_restarted_at && e.start >= station_restarted_at;
                if (restarted && !restart_shown) {
                    std::cout << " | started again at +" << seconds_between(run_start, station_restarted_at)
                              << " s: " << server_name(settings, e.detail);
                    restart_shown = true;
                } else if (e.detail != shown) {
                    std::cout << (shown.empty() ? " " : " -> ") << server_name(settings, e.detail);
                }
                shown = e.detail;
            }
            std::cout << "\n";
        }
    }
    // Counts answers by HTTP status, where status 0 is shown as "no answer". Then it lists the
    // times of the first ten answers that were not 200.
    long verification_not_ok = 0;
    if (!verification.empty()) {
        std::map<int, long> by_status;
        for (const auto& answer : verification) ++by_status[answer.status];
        std::cout << "verification page asked " << verification.size() << " times:";
        for (const auto& [status, count] : by_status)
            std::cout << " " << (status ? std::to_string(status) : std::string("no answer")) << " x" << count;
        std::cout << "\n";
        for (const auto& answer : verification) {
            if (answer.status == 200) continue;
            if (++verification_not_ok <= 10)
                std::cout << "  " << (answer.status ? std::to_string(answer.status) : std::string("no answer"))
                          << " at +" << seconds_between(run_start, answer.at) << " s\n";
        }
    }
    // Shows at most five of the failed adds' texts.
    if (o.admin_every > 0) {
        std::cout << "office: " << office_tally.stored << " employees and batches added"
                  << (o.admin_ddl ? ", each after its table's CREATE TABLE IF NOT EXISTS" : "") << ", "
                  << office_tally.failures.size() << " adds failed\n";
        for (std::size_t i = 0; i < office_tally.failures.size() && i < 5; ++i)
            std::cout << "  " << office_tally.failures[i] << "\n";
    }
    std::cout << "\n";

    // `killed_at` is when station 1 was started again, just after its kill, and stays 0 when no
    // station was killed.
    ReconcileInput input;
    input.settings = settings;
    input.operator_prefix = operator_prefix;
    input.entries = std::move(entries);
    input.label_folders = label_folders;
    input.run_start = run_start;
    if (o.kill_station) {
        input.killed_station = 1;
        input.killed_at = station_restarted_at;
    }
    ReconcileOutcome outcome;
    try {
        outcome = reconcile(input, std::cout);
    } catch (const std::exception& error) {
        std::cout << "reconciliation failed: " << error.what() << "\n";
        return 1;
    }

    // One line of key=value pairs that repeats the main figures of the run.
    std::cout << "\nSUMMARY stations=" << o.stations << (o.offline ? " offline=yes" : "")
              << (o.kill_station ? " station_killed" : "") << " seconds=" << span << " fault=" << o.fault
              << " sends_per_s=" << sends_per_second << " p50_ms=" << percentile(latencies, 0.50)
              << " p99_ms=" << percentile(latencies, 0.99) << " max_ms=" << (latencies.empty() ? 0 : latencies.back())
              << " failed=" << failed_latencies.size()
              << " lost=" << outcome.lost << " doubled=" << outcome.doubled
              << " unreported=" << outcome.unreported_rows << " orphan_labels=" << outcome.orphan_labels
              << " differing=" << outcome.differing << " net_not_gross_less_tare=" << outcome.inconsistent_rows
              << " label_refused=" << outcome.label_refused;
    std::cout << " failed_1213=" << failed_by_conflict;
    if (!verification.empty()) std::cout << " verification_asked=" << verification.size() << " verification_not_200=" << verification_not_ok;
    if (o.admin_every > 0)
        std::cout << " office_adds=" << office_tally.stored << " office_failed=" << office_tally.failures.size();
    if (o.fault != "none")
        std::cout << " back_within_s=" << std::setprecision(2) << slowest_recovery
                  << (every_station_recovered ? "" : " (some never)");
    if (o.fault != "none" && o.offline) std::cout << " delivered_within_s=" << slowest_delivery;
    std::cout << "\n";
    // Exit status 0 needs a clean reconciliation and, when there was a fault, every station
    // storing again. Failed Sends, refused labels and rows cut short do not change it.
    return outcome.clean() && every_station_recovered ? 0 : 1;
}
