/*
 * Runs a private CUPS scheduler for the tests. The constructor makes a temporary folder tree,
 * writes cupsd's two configuration files for a free loopback port, starts cupsd in the foreground
 * and points the CUPS client library at it through CUPS_SERVER; the destructor stops it and
 * restores the environment. Queues are added by running lpadmin against that server. Jobs are read
 * back with IPP Get-Jobs and Get-Job-Attributes requests, each sent over a new connection. pid_ is
 * -1 whenever no cupsd is running, which stop and start rely on.
 */
#include "tests/support/cups_scheduler.h"

#include <cups/cups.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tarnvik::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One limit serves for cupsd to start listening, for it to stop, and for a job to finish.
constexpr auto START_LIMIT = std::chrono::seconds(60);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);
constexpr const char* CUPSD = "/usr/sbin/cupsd";
constexpr const char* LPADMIN = "/usr/sbin/lpadmin";

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back. The
// socket is closed before cupsd binds, so another program can take the port in between, which the
// constructor's retries cover.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!bound) throw std::runtime_error("cannot find a free port");
    return ntohs(address.sin_port);
}

// A successful connect shows cupsd is listening; the connection is closed at once.
bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Runs a program with its output appended to a log file; no shell is involved.
// The program gets SIGTERM when the thread that started it ends, so a test that
// dies leaves no scheduler behind.
pid_t spawn(const std::vector<std::string>& arguments, const fs::path& log) {
    // execv needs a null-terminated array of non-const pointers. The strings stay owned by
    // arguments, whose memory the child has through fork.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(errno));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        // Input comes from /dev/null and both output streams go to the log. Status 127 reports any
        // failure in the child, a failed execv included, and _exit skips the parent's exit
        // handlers.
        const int input = ::open("/dev/null", O_RDONLY);
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (input < 0 || output < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Gives an empty string when the attribute is absent or has no string value, so callers need not
// check.
std::string text_of(ipp_t* response, const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
    const char* text = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
    return text ? text : "";
}

// Deleters that let unique_ptr free IPP messages and close HTTP connections on every path, throws
// included.
struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};

}  // namespace

CupsScheduler::CupsScheduler() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so pattern must be a
    // writable string.
    std::string pattern = (fs::temp_directory_path() / "tarnvik-cups-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the CUPS scheduler");
    base_ = pattern;
    // Run as root, cupsd does its work as lp, which must be able to reach its folders.
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    spool_ = base_ / "spool";
    logs_ = base_ / "log";
    for (const char* folder : {"root", "spool", "log", "cache", "state"}) fs::create_directory(base_ / folder);

    constexpr int ATTEMPTS = 5;  // another program may take the chosen port before cupsd binds it
    // Each attempt takes a new port and rewrites the configuration for it. launch returns false
    // only when cupsd exits during start; a cupsd that never listens throws from launch instead.
    for (int attempt = 1;; ++attempt) {
        port_ = free_port();
        write_configuration();
        if (launch()) break;
        if (attempt == ATTEMPTS)
            throw std::runtime_error("cupsd exited at start; see " + (logs_ / "cupsd.out").string());
    }

    // The old value is kept so the destructor can restore it, or remove the variable if there was
    // none.
    if (const char* previous = std::getenv("CUPS_SERVER")) previous_server_ = previous;
    ::setenv("CUPS_SERVER", server().c_str(), 1);
    // The default destination is this scheduler's, not one named by the environment.
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    cupsSetServer(nullptr);  // forget this thread's cached server
}

// Stops cupsd before restoring the environment and removing the folder, so no running scheduler
// holds files in it; removal errors are ignored so the destructor does not throw.
CupsScheduler::~CupsScheduler() {
    stop();
    if (previous_server_)
        ::setenv("CUPS_SERVER", previous_server_->c_str(), 1);
    else
        ::unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

// The host:port form used for CUPS_SERVER, lpadmin -h, cupsd's Listen line and the request URIs.
std::string CupsScheduler::server() const { return "127.0.0.1:" + std::to_string(port_); }

// An address a client can print to directly, naming the queue under /printers/.
std::string CupsScheduler::printer_address(const std::string& queue) const {
    return "ipp://localhost:" + std::to_string(port_) + "/printers/" + queue;
}

void CupsScheduler::write_configuration() const {
    std::string user = "lp", group = "lp", system_group = "root";
    // As root, cupsd is told to use lp and root. Otherwise the running user and its primary group
    // are named for all three roles, and a missing account entry throws.
    if (::geteuid() != 0) {
        const passwd* account = ::getpwuid(::geteuid());
        const ::group* primary = ::getgrgid(::getegid());
        if (!account || !primary) throw std::runtime_error("cannot name the user running the tests");
        user = account->pw_name;
        group = system_group = primary->gr_name;
    }
    // FileDevice Yes allows the file: device URI that add_raw_queue gives each queue.
    std::ofstream(base_ / "root" / "cups-files.conf")
        << "ServerRoot " << (base_ / "root").string() << "\n"
        << "RequestRoot " << spool_.string() << "\n"
        << "CacheDir " << (base_ / "cache").string() << "\n"
        << "StateDir " << (base_ / "state").string() << "\n"
        << "ErrorLog " << (logs_ / "error_log").string() << "\n"
        << "AccessLog " << (logs_ / "access_log").string() << "\n"
        << "PageLog " << (logs_ / "page_log").string() << "\n"
        << "Printcap " << (base_ / "printcap").string() << "\n"
        << "FileDevice Yes\n"
        << "User " << user << "\nGroup " << group << "\nSystemGroup " << system_group << "\n";
    std::ofstream(base_ / "root" / "cupsd.conf")
        << "Listen " << server() << "\n"
        << "LogLevel debug\n"
        << "PreserveJobFiles Yes\n"
        << "PreserveJobHistory Yes\n"
        << "Browsing No\n"
        << "WebInterface No\n"
        << "DefaultPolicy open\n"
        << "<Policy open>\n"
        << "  JobPrivateAccess all\n"
        << "  JobPrivateValues none\n"
        << "  SubscriptionPrivateAccess all\n"
        << "  SubscriptionPrivateValues none\n"
        << "  <Limit All>\n"
        << "    Order deny,allow\n"
        << "  </Limit>\n"
        << "</Policy>\n"
        << "<Location />\n"
        << "  Order allow,deny\n"
        << "  Allow 127.0.0.1\n"
        << "</Location>\n";
}

bool CupsScheduler::launch() {
    // -f keeps cupsd in the foreground, so pid_ is cupsd itself and can be waited on and
    // signalled.
    pid_ = spawn({CUPSD, "-f", "-c", (base_ / "root" / "cupsd.conf").string(), "-s",
                  (base_ / "root" / "cups-files.conf").string()},
                 logs_ / "cupsd.out");
    const auto deadline = Clock::now() + START_LIMIT;
    while (Clock::now() < deadline) {
        int status = 0;
        // An exit seen before the port opens means the start failed, for example because the port
        // was taken; the child is already reaped, so pid_ is cleared.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (accepts_connections(port_)) return true;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    // A cupsd that runs but never listens is stopped before the throw, so it does not outlive the
    // failed start.
    stop();
    throw std::runtime_error("cupsd did not listen within a minute; see " + logs_.string());
}

// Sends SIGTERM and waits up to the limit, then sends SIGKILL and reaps the process. pid_ then
// becomes -1, so a second call does nothing.
void CupsScheduler::stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + START_LIMIT;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    pid_ = -1;
}

// Starts cupsd again on the same port and configuration after stop; does nothing while one is
// running.
void CupsScheduler::start() {
    if (pid_ >= 0) return;
    if (!launch()) throw std::runtime_error("cupsd exited at start; see " + (logs_ / "cupsd.out").string());
}

// Waits for lpadmin and throws unless it exited normally with status 0; its output builds up in
// lpadmin.out across calls.
void CupsScheduler::run_lpadmin(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{LPADMIN, "-h", server()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const pid_t pid = spawn(command, logs_ / "lpadmin.out");
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("lpadmin failed; see " + (logs_ / "lpadmin.out").string());
}

void CupsScheduler::add_raw_queue(const std::string& name) {
    // With no filters for a raw queue, cupsd completes the job without writing to the device.
    run_lpadmin({"-p", name, "-E", "-v", "file:///dev/null"});
}

void CupsScheduler::set_default_queue(const std::string& name) { run_lpadmin({"-d", name}); }

namespace {

// Sends the request over a new connection, deleting it when no connection can be made; otherwise
// cupsDoRequest takes it. A null reply or an error status is left for the caller to check through
// cupsLastError.
std::unique_ptr<ipp_t, IppDelete> ask(int port, ipp_t* request) {
    std::unique_ptr<http_t, HttpClose> http(
        httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr));
    if (!http) {
        ippDelete(request);
        throw std::runtime_error("cannot reach the test CUPS scheduler");
    }
    // The user name is added for every request, after the caller's own attributes.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return std::unique_ptr<ipp_t, IppDelete>(cupsDoRequest(http.get(), request, "/"));
}

}  // namespace

std::vector<int> CupsScheduler::job_ids() const {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    // Asks for job-id alone, across all jobs including completed ones, so the reply holds one
    // job-id attribute per job.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, ("ipp://" + server() + "/").c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
    const auto response = ask(port_, request);
    // Statuses from IPP_STATUS_REDIRECTION_OTHER_SITE up count as failures; lower ones are
    // successes.
    if (!response || cupsLastError() >= IPP_STATUS_REDIRECTION_OTHER_SITE)
        throw std::runtime_error(std::string("Get-Jobs failed: ") + cupsLastErrorString());
    std::vector<int> ids;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute;
         attribute = ippNextAttribute(response.get()))
        if (const char* name = ippGetName(attribute); name && std::string(name) == "job-id")
            ids.push_back(ippGetInteger(attribute, 0));
    return ids;
}

std::optional<JobAttributes> CupsScheduler::job(int job_id) const {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                 ("ipp://" + server() + "/jobs/" + std::to_string(job_id)).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    const auto response = ask(port_, request);
    // A job the scheduler does not know is reported as nullopt, checked before the general failure
    // test.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
    if (!response || cupsLastError() >= IPP_STATUS_REDIRECTION_OTHER_SITE)
        throw std::runtime_error(std::string("Get-Job-Attributes failed: ") + cupsLastErrorString());
    JobAttributes job;
    if (ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM))
        job.state = ippEnumString("job-state", ippGetInteger(state, 0));
    job.name = text_of(response.get(), "job-name");
    job.media = text_of(response.get(), "media");
    job.print_scaling = text_of(response.get(), "print-scaling");
    // copies is read only when present as an integer; otherwise the field keeps JobAttributes'
    // default.
    if (ipp_attribute_t* copies = ippFindAttribute(response.get(), "copies", IPP_TAG_INTEGER))
        job.copies = ippGetInteger(copies, 0);
    job.document_format = text_of(response.get(), "document-format");
    return job;
}

// Polls until the job is completed, aborted or canceled; a job that vanishes, or one still not
// final after the limit, throws.
JobAttributes CupsScheduler::finished_job(int job_id) const {
    const auto deadline = Clock::now() + START_LIMIT;
    for (;;) {
        const auto found = job(job_id);
        if (!found) throw std::runtime_error("the scheduler has no job " + std::to_string(job_id));
        if (found->state == "completed" || found->state == "aborted" || found->state == "canceled") return *found;
        if (Clock::now() > deadline)
            throw std::runtime_error("job " + std::to_string(job_id) + " is still " + found->state);
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

std::string CupsScheduler::spooled_document(int job_id) const {
    char name[32];
    // The first document cupsd kept for the job: d, the id padded to five digits, then -001, so
    // job 42 gives d00042-001.
    std::snprintf(name, sizeof name, "d%05d-001", job_id);
    std::ifstream file(spool_ / name, std::ios::binary);
    if (!file) throw std::runtime_error("no spooled document " + (spool_ / name).string());
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace tarnvik::test
