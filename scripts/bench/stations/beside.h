#pragma once
// What runs beside the stations in a load run: the verification service answering a
// label's address, and the office adding employees and batches.

#include "common/db/settings.h"
#include "scripts/bench/stations/station.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// The verification service started on the run's database in a folder of its own, asked
// for one record's page ten times a second from start_asking() until stop_asking().
class VerificationProbe {
public:
    struct Answer {
        std::int64_t at = 0;  // steady-clock nanoseconds
        int status = 0;       // 0: no answer within 5 s
    };

    // Starts the program and waits until it answers; throws std::runtime_error when it does not.
    VerificationProbe(const std::filesystem::path& program, const std::filesystem::path& folder, std::string token);
    ~VerificationProbe();
    VerificationProbe(const VerificationProbe&) = delete;
    VerificationProbe& operator=(const VerificationProbe&) = delete;

    void start_asking();
    std::vector<Answer> stop_asking();

private:
    int ask() const;

    pid_t pid_ = -1;
    int port_ = 0;
    std::string token_;
    std::atomic<bool> asking_{false};
    std::thread thread_;
    std::vector<Answer> answers_;
};

// The office: every `every` seconds an employee and a batch added through the
// administration program's own add, between start and stop, in a process of its own, so
// that no thread of the harness holds the client library's locks when it forks a station.
class OfficeAdds {
public:
    struct Tally {
        long stored = 0;
        std::vector<std::string> failures;  // one line per add that did not store
    };

    // with_table_statements: issue the table's CREATE TABLE IF NOT EXISTS before each add.
    // Its lines go to `tally_file`.
    OfficeAdds(const tarnvik::db::ConnectionSettings& settings, const std::string& mark, double every,
               bool with_table_statements, SteadyTime start, SteadyTime stop, std::filesystem::path tally_file);
    ~OfficeAdds();
    OfficeAdds(const OfficeAdds&) = delete;
    OfficeAdds& operator=(const OfficeAdds&) = delete;

    Tally finish();

private:
    pid_t pid_ = -1;
    std::filesystem::path tally_file_;
};
