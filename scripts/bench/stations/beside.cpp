/*
 * Runs two things beside the stations of a load run, each in a child process. VerificationProbe
 * forks the verification program into its own folder, listening on a local port, and waits for it
 * to answer; between start_asking and stop_asking a thread asks for one token's page on a fixed
 * 100 ms schedule and records the time and status of each answer. The destructor stops asking
 * before it terminates and reaps the program. OfficeAdds forks a child that adds an employee and a
 * batch on a schedule through add_to_register, writing one tally line per add; finish waits for
 * that child and counts the lines.
 */
#include "scripts/bench/stations/beside.h"

#include "admin/registers/registers.h"
#include "common/db/connection.h"
#include "common/db/schema.h"
#include "tests/support/refusing_port.h"
#include "tests/verify/http_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace tarnvik;
using Steady = std::chrono::steady_clock;

VerificationProbe::VerificationProbe(const fs::path& program, const fs::path& folder, std::string token)
    : port_(test::RefusingPort().port()), token_(std::move(token)) {
    // In the child, XDG_STATE_HOME is pointed at this folder.
    fs::create_directories(folder / "state");
    // A site folder of its own: its settings come from the run's environment, and the
    // host it found good is kept apart from everyone else's.
    std::ofstream(folder / "tarnvik.conf") << "# the verification service of a load run\n";
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    const std::string log = (folder / "verifyd.log").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start the verification service");
    if (pid_ == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child exits with 3 when it cannot open its log or enter the folder, and with 127
        // when the program cannot be started.
        if (out < 0 || ::chdir(folder.c_str()) != 0) ::_exit(3);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        ::execl(program.c_str(), program.c_str(), "--listen", listen.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto limit = Steady::now() + std::chrono::seconds(15);
    // Any HTTP status counts as an answer, even an error page. ask() gives 0 only when no answer
    // came; it is tried every 100 ms for 15 s.
    while (ask() == 0) {
        if (Steady::now() > limit) throw std::runtime_error("the verification service did not answer; see " + log);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

VerificationProbe::~VerificationProbe() {
    // The polling thread is joined first: a std::thread still joinable when destroyed ends the
    // program, and no answer is taken from a service that is being stopped.
    stop_asking();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

int VerificationProbe::ask() const {
    const auto answer = test::http_get("127.0.0.1", port_, "/request/" + token_);
    return answer ? answer->status : 0;
}

void VerificationProbe::start_asking() {
    asking_ = true;
    // answers_ is written only by this thread, and stop_asking reads it only after the join.
    thread_ = std::thread([this] {
        auto next = Steady::now();
        while (asking_) {
            answers_.push_back({steady_ns(Steady::now()), ask()});
            // Sleeping until a fixed schedule keeps the 100 ms steps from drifting by each
            // request's own time; after a slow answer, the next asks follow at once.
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
    });
}

// Can be called more than once, as the destructor does: after the join the thread is no longer
// joinable, and the same answers are returned again.
std::vector<VerificationProbe::Answer> VerificationProbe::stop_asking() {
    asking_ = false;
    if (thread_.joinable()) thread_.join();
    return answers_;
}

namespace {

// Lines of the tally file: "stored" or "failed <what> <why>", one per add.
void add_every(const db::ConnectionSettings& settings, const std::string& mark, double every,
               bool with_table_statements, SteadyTime start, SteadyTime stop, std::ofstream& tally) {
    // Opened at the first add, in the child, and kept for the later ones.
    std::unique_ptr<db::Connection> connection;
    const auto add = [&](const admin::RegisterKind& kind, const char* table_statement,
                         const std::vector<std::string>& typed) {
        std::string failure;
        try {
            if (!connection) connection = std::make_unique<db::Connection>(settings);
            if (with_table_statements) connection->execute(table_statement);
            const admin::AddOutcome outcome = admin::add_to_register(*connection, kind, typed);
            if (outcome.status != admin::AddOutcome::Status::Stored)
                failure = outcome.error.empty() ? outcome.refusal.toStdString() : outcome.error;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Each line is flushed at once, because the child ends with _exit, which runs no
        // destructors and would leave a buffered line unwritten.
        if (failure.empty()) tally << "stored\n" << std::flush;
        else tally << "failed\t" << typed[1] << "\t" << failure << "\n" << std::flush;
    };
    for (long n = 1;; ++n) {
        // The n-th tick falls n × every seconds after start. With every = 0.5 the first adds are
        // due 0.5 s in, none at start, and the loop ends at the first tick due at or after stop.
        const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(n) * every * 1e9));
        if (due >= stop) break;
        std::this_thread::sleep_until(due);
        // The mark and tick number make each name and code distinct within the run.
        const std::string number = mark + std::to_string(n);
        add(admin::EMPLOYEE_REGISTER, db::schema::CREATE_USERS, {"Office " + number, "e" + number, "pw-" + number});
        add(admin::BATCH_REGISTER, db::schema::CREATE_BATCH, {"Added in a load run", "b" + number, ""});
    }
}

}  // namespace

OfficeAdds::OfficeAdds(const db::ConnectionSettings& settings, const std::string& mark, double every,
                       bool with_table_statements, SteadyTime start, SteadyTime stop, fs::path tally_file)
    : tally_file_(std::move(tally_file)) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start the office");
    if (pid_ == 0) {
        // The tally file is emptied before the first add.
        std::ofstream tally(tally_file_, std::ios::trunc);
        // _exit keeps the child from returning into the harness and running its destructors.
        add_every(settings, mark, every, with_table_statements, start, stop, tally);
        ::_exit(0);
    }
}

OfficeAdds::~OfficeAdds() { finish(); }

OfficeAdds::Tally OfficeAdds::finish() {
    // pid_ is set to -1 so the destructor's call does not wait again; the file is read afresh on
    // each call.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    Tally tally;
    std::ifstream in(tally_file_);
    // A failure line keeps what follows its first tab: the code and the reason.
    for (std::string line; std::getline(in, line);) {
        if (line == "stored") ++tally.stored;
        else tally.failures.push_back(line.substr(line.find('\t') + 1));
    }
    return tally;
}
