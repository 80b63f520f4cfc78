#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::test {

// What the scheduler keeps of a job.
struct JobAttributes {
    std::string state;  // "pending", "processing", "completed", "aborted", "canceled", ...
    std::string name;   // job-name: the title it was sent with
    std::string media;
    std::string print_scaling;
    int copies = 0;
    std::string document_format;
};

// A private cupsd on 127.0.0.1 and a free port, with its own configuration,
// spool, logs and state in a temporary folder, kept jobs and their files
// (PreserveJobFiles), and CUPS_SERVER pointing this process at it. Jobs to its raw
// queues complete at once and leave their document in the spool folder. The
// scheduler ends with the thread that started it, so start it from the test's
// main thread.
class CupsScheduler {
public:
    CupsScheduler();
    ~CupsScheduler();
    CupsScheduler(const CupsScheduler&) = delete;
    CupsScheduler& operator=(const CupsScheduler&) = delete;

    // A real stop and start of the same scheduler on the same port.
    void stop();
    void start();

    int port() const { return port_; }
    std::string server() const;  // "127.0.0.1:<port>"
    // ipp://localhost:<port>/printers/<queue>: named unlike CUPS_SERVER, so that
    // libcups takes it for a printer of its own rather than a queue of the scheduler.
    std::string printer_address(const std::string& queue) const;
    const std::filesystem::path& spool_folder() const { return spool_; }
    const std::filesystem::path& log_folder() const { return logs_; }

    // A raw queue that takes any document as it is.
    void add_raw_queue(const std::string& name);
    void set_default_queue(const std::string& name);

    // Every job the scheduler knows, finished or not.
    std::vector<int> job_ids() const;
    std::optional<JobAttributes> job(int job_id) const;
    // Waits until the job is completed, aborted or canceled; throws when that does
    // not happen within a minute.
    JobAttributes finished_job(int job_id) const;
    // The bytes of the job's first document as the scheduler spooled them.
    std::string spooled_document(int job_id) const;

private:
    void write_configuration() const;
    bool launch();  // false: cupsd exited, e.g. because another program took the port
    void run_lpadmin(const std::vector<std::string>& arguments) const;

    std::filesystem::path base_, spool_, logs_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::optional<std::string> previous_server_;
};

}  // namespace tarnvik::test
