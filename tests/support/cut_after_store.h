#pragma once

#include "common/db/connection.h"
#include "tests/support/tcp_relay.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarnvik::test {

// Cuts a relay after the server has stored a row in `requests` but before the
// client hears that it has. Until then every insert into the table waits on a lock
// of the test's own; once an insert waits there, the relay holds the server's
// replies, the lock goes, and when the row is in the table the relay drops its
// connections. The client may be blocked meanwhile, so this runs on a thread of its own.
class CutAfterStore {
public:
    // Takes the lock at once, on a connection with `direct` settings (no relay between).
    CutAfterStore(const db::ConnectionSettings& direct, TcpRelay& relay);
    ~CutAfterStore();
    CutAfterStore(const CutAfterStore&) = delete;
    CutAfterStore& operator=(const CutAfterStore&) = delete;

    // Call once the client's store has returned. Throws when the cut did not happen.
    void finish();

private:
    void watch();
    long long count(const std::string& sql, const std::vector<db::Param>& params = {});

    TcpRelay& relay_;
    std::string schema_;
    std::unique_ptr<db::Connection> connection_;
    std::size_t rows_before_ = 0;
    std::atomic<bool> stopping_{false};
    bool cut_ = false;
    std::string failure_;
    std::thread watcher_;
};

}  // namespace tarnvik::test
