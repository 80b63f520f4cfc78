#pragma once

#include "common/db/connection.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarnvik::verify {

// No database connection could be had in time; what() tells the last reason.
class DatabaseUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a failure means the connection itself is gone or its server unusable (lost,
// killed, timed out, shutting down, a cluster node refusing work), rather than the
// statement failing: db::classify's ConnectionLost and NodeUnusable.
bool is_connection_failure(const db::DbError& error);

// A few database connections reused from request to request. A connection that
// sat idle for a while is checked again: in the background while it waits, or, when
// a request finds it first, on a thread of its own so that a stalled network holds no
// request past its wait; one that failed is dropped and a new one opened. New connections are opened on a thread of the
// pool's own, so a server that does not answer holds a request back no longer
// than the wait it asked for.
class ConnectionPool {
public:
    using Opener = std::function<std::unique_ptr<db::Connection>()>;

    struct State;

    // A connection on loan; it goes back to the pool when the lease ends, unless
    // discard() was called.
    class Lease {
    public:
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        db::Connection& operator*() const { return *connection_; }
        db::Connection* operator->() const { return connection_.get(); }
        void discard();

    private:
        friend class ConnectionPool;
        Lease(std::shared_ptr<State> pool, std::unique_ptr<db::Connection> connection);
        std::shared_ptr<State> pool_;
        std::unique_ptr<db::Connection> connection_;
    };

    // A connection unused for longer than `check_after_idle` is checked before it is
    // lent, however long ago its last check was; one in steady use is not, and a
    // failure on it drops it instead.
    explicit ConnectionPool(std::size_t size, Opener opener = db::get_db,
                            std::chrono::milliseconds check_after_idle = std::chrono::seconds(30));
    // Does not wait for an opening under way: it ends on its own.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A working connection, or DatabaseUnavailable when none is had within `wait`
    // or when opening one failed.
    Lease acquire(std::chrono::milliseconds wait);

    // After one connection failed: the idle ones are checked before they are lent,
    // however recently they were used.
    void suspect_idle();

    std::size_t size() const;
    // Connections open now, idle or lent.
    std::size_t open_count() const;

private:
    std::shared_ptr<State> state_;
    std::thread opener_thread_;
};

}  // namespace tarnvik::verify
