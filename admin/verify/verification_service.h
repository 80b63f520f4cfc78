#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tarnvik::verify {

inline constexpr const char* LISTEN_HOST = "127.0.0.1";
inline constexpr int DEFAULT_PORT = 5000;

// The listener could not be opened; what() tells why, e.g. that the port is taken.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PageAnswer {
    int status = 200;
    std::string body;
};

// Looks the token up on a connection of its own (get_db), closed before the page
// is made: 200 with the record's page, or 404 with the not-found page.
// Database failures are thrown as db::DbError.
PageAnswer request_view(const std::string& token);

// The HTTP service that answers "/request/<token>" on 127.0.0.1. Created not
// listening; serve() blocks until stop() is called from another thread, and a
// stopped service can be served again.
class VerificationService {
public:
    // Port 0 takes any free port when the listener first opens (see port()) and
    // keeps it for later openings.
    explicit VerificationService(int port = DEFAULT_PORT);
    ~VerificationService();
    VerificationService(const VerificationService&) = delete;
    VerificationService& operator=(const VerificationService&) = delete;

    // Opens the listener now, so a taken port is known before serving starts.
    // Throws ListenError. Does nothing while a listener is already open.
    void open();
    // Answers requests until stop(); opens the listener first when open() was
    // not called. Returns at once when stop() came between open() and serve().
    void serve();
    // Closes the listener; serve() returns once the requests in flight are answered.
    void stop();

    // The port the listener uses (0 until a port-0 listener first opens).
    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string address() const;

private:
    class Listener;
    std::shared_ptr<Listener> open_locked();

    std::atomic<int> port_;
    std::mutex mutex_;
    std::condition_variable serving_done_;
    int serving_ = 0;  // serve() calls under way
    std::shared_ptr<Listener> listener_;
};

}  // namespace tarnvik::verify
