#include "tests/support/cut_after_store.h"

#include <stdexcept>

namespace tarnvik::test {

CutAfterStore::CutAfterStore(const db::ConnectionSettings& direct, TcpRelay& relay)
    : relay_(relay), schema_(direct.database), connection_(std::make_unique<db::Connection>(direct)) {
    // A locking read of the whole table under repeatable read locks the gaps too,
    // the one after the last row included: every insert waits for this transaction.
    connection_->execute("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    connection_->begin();
    rows_before_ = connection_->execute("SELECT id FROM requests FOR UPDATE").rows.size();
    watcher_ = std::thread([this] { watch(); });
}

CutAfterStore::~CutAfterStore() {
    stopping_ = true;
    if (watcher_.joinable()) watcher_.join();
}

long long CutAfterStore::count(const std::string& sql, const std::vector<db::Param>& params) {
    return connection_->execute(sql, params).rows.at(0)[0].integer();
}

void CutAfterStore::watch() {
    try {
        // The insert is on the server once it is executing there, held by the lock.
        while (!stopping_ && count("SELECT COUNT(*) FROM information_schema.processlist WHERE DB = ? AND "
                                   "COMMAND = 'Execute' AND INFO LIKE 'INSERT INTO requests%'",
                                   {schema_}) == 0) {
        }
        if (stopping_) return;
        // The insert's answer passes; the client's next request (the commit) goes unanswered.
        relay_.set_mode(TcpRelay::Mode::HoldRepliesAfterNextRequest);
        connection_->rollback();
        while (!stopping_ && count("SELECT COUNT(*) FROM requests") == static_cast<long long>(rows_before_)) {
        }
        if (stopping_) return;
        relay_.set_mode(TcpRelay::Mode::Drop);
        cut_ = true;
    } catch (const std::exception& error) {
        failure_ = error.what();
    }
}

void CutAfterStore::finish() {
    stopping_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (!failure_.empty()) throw std::runtime_error("the cut after the store failed: " + failure_);
    if (!cut_) throw std::runtime_error("no insert into requests reached the server");
}

}  // namespace tarnvik::test
