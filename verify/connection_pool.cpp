#include "verify/connection_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tarnvik::verify {

namespace {

// How long a connection that has just answered its check may be lent without another.
constexpr auto CHECK_STAYS_GOOD = std::chrono::seconds(1);

// A cluster node that refuses work still answers SELECT 1; it refuses DO.
bool answers(db::Connection& connection) {
    try {
        connection.execute("DO 1");
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

}  // namespace

bool is_connection_failure(const db::DbError& error) {
    const db::ErrorKind kind = db::classify(error);
    return kind == db::ErrorKind::ConnectionLost || kind == db::ErrorKind::NodeUnusable;
}

struct ConnectionPool::State {
    using Clock = std::chrono::steady_clock;
    struct Idle {
        std::unique_ptr<db::Connection> connection;
        Clock::time_point since;
        bool suspect = false;
        bool checked = false;  // has just answered its check
    };

    State(std::size_t size, Opener opener, std::chrono::milliseconds check_after_idle)
        : size(size), opener(std::move(opener)), check_after_idle(check_after_idle) {}

    // Under the mutex: connections that exist or are being opened.
    std::size_t counted() const { return idle.size() + lent + checking + (opening ? 1 : 0); }

    // On a thread of its own: a stalled network holds the check for the whole read
    // timeout, and the worker that asked must not wait longer than its own deadline.
    static void check(std::shared_ptr<State> state, std::unique_ptr<db::Connection> connection) {
        const bool good = answers(*connection);
        std::unique_lock lock(state->mutex);
        --state->checking;
        if (good && !state->quit) state->idle.push_back({std::move(connection), Clock::now(), false, true});
        ++state->version;
        state->changed.notify_all();
        lock.unlock();
    }

    // Connections idle for longer than `check_after_idle` are checked here, off the
    // requests' path, so that a request seldom meets one that needs a check.
    void check_stale_idle(std::shared_ptr<State> self) {
        const auto now = Clock::now();
        for (auto entry = idle.begin(); entry != idle.end();) {
            if (now - entry->since < check_after_idle) {
                ++entry;
                continue;
            }
            ++checking;
            std::thread(State::check, self, std::move(entry->connection)).detach();
            entry = idle.erase(entry);
        }
    }

    void open_connections(std::shared_ptr<State> self) {
        std::unique_lock lock(mutex);
        const auto sweep = std::clamp(check_after_idle / 4, std::chrono::milliseconds(100), std::chrono::milliseconds(5000));
        for (;;) {
            if (!changed.wait_for(lock, sweep, [this] { return quit || open_wanted; })) {
                check_stale_idle(self);
                continue;
            }
            if (quit) return;
            open_wanted = false;
            opening = true;
            lock.unlock();
            std::unique_ptr<db::Connection> connection;
            std::string error;
            try {
                connection = opener();
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            lock.lock();
            opening = false;
            ++attempts;
            ++version;
            last_attempt_failed = !connection;
            if (connection) idle.push_back({std::move(connection), Clock::now(), false});
            else last_error = error;
            changed.notify_all();
        }
    }

    const std::size_t size;
    const Opener opener;
    const std::chrono::milliseconds check_after_idle;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Idle> idle;
    std::size_t lent = 0;
    std::size_t checking = 0;
    bool open_wanted = false;
    bool opening = false;
    bool quit = false;
    std::uint64_t version = 0;   // any change a waiter may act on
    std::uint64_t attempts = 0;  // openings finished, good or bad
    bool last_attempt_failed = false;
    std::string last_error;
};

ConnectionPool::Lease::Lease(std::shared_ptr<State> pool, std::unique_ptr<db::Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

ConnectionPool::Lease::~Lease() {
    if (!connection_) return;
    std::lock_guard lock(pool_->mutex);
    --pool_->lent;
    pool_->idle.push_back({std::move(connection_), State::Clock::now(), false});
    ++pool_->version;
    pool_->changed.notify_all();
}

void ConnectionPool::Lease::discard() {
    if (!connection_) return;
    {
        std::lock_guard lock(pool_->mutex);
        --pool_->lent;
        ++pool_->version;
        pool_->changed.notify_all();
    }
    connection_.reset();
}

ConnectionPool::ConnectionPool(std::size_t size, Opener opener, std::chrono::milliseconds check_after_idle)
    : state_(std::make_shared<State>(size == 0 ? 1 : size, std::move(opener), check_after_idle)) {
    opener_thread_ = std::thread([state = state_] { state->open_connections(state); });
}

ConnectionPool::~ConnectionPool() {
    bool opening;
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
        opening = state_->opening;
        state_->changed.notify_all();
    }
    // A connect to a server that does not answer can take many seconds; the thread
    // keeps the state alive and ends by itself once the attempt returns.
    if (opening) opener_thread_.detach();
    else opener_thread_.join();
}

ConnectionPool::Lease ConnectionPool::acquire(std::chrono::milliseconds wait) {
    State& pool = *state_;
    const auto deadline = State::Clock::now() + wait;
    std::unique_lock lock(pool.mutex);
    for (;;) {
        if (pool.quit) throw DatabaseUnavailable("the service is stopping");
        if (!pool.idle.empty()) {
            State::Idle entry = std::move(pool.idle.back());
            pool.idle.pop_back();
            const auto idle_for = State::Clock::now() - entry.since;
            if (!entry.suspect && (idle_for < pool.check_after_idle || (entry.checked && idle_for < CHECK_STAYS_GOOD))) {
                ++pool.lent;
                return Lease(state_, std::move(entry.connection));
            }
            ++pool.checking;
            std::thread(State::check, state_, std::move(entry.connection)).detach();
            continue;
        }
        // A connection being checked may come back; one more is opened once it does not.
        if (pool.counted() < pool.size && !pool.open_wanted && pool.checking == 0) {
            pool.open_wanted = true;
            pool.changed.notify_all();
        }
        const std::uint64_t seen = pool.version;
        const std::uint64_t attempts = pool.attempts;
        if (!pool.changed.wait_until(lock, deadline, [&] { return pool.version != seen || pool.quit; }))
            throw DatabaseUnavailable("no database connection within " + std::to_string(wait.count()) + " ms");
        if (pool.idle.empty() && pool.attempts != attempts && pool.last_attempt_failed)
            throw DatabaseUnavailable(pool.last_error);
    }
}

void ConnectionPool::suspect_idle() {
    std::lock_guard lock(state_->mutex);
    for (State::Idle& entry : state_->idle) entry.suspect = true;
}

std::size_t ConnectionPool::size() const { return state_->size; }

std::size_t ConnectionPool::open_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size() + state_->lent + state_->checking;
}

}  // namespace tarnvik::verify
