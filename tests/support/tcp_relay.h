#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarnvik::test {

// A TCP relay in front of a server on 127.0.0.1, whose network can be cut on
// command. Drop resets every connection and refuses new ones. Stall holds every
// byte in both directions and leaves new connections unanswered, as a dead link
// does. HoldReplies passes the clients' bytes on but holds the server's, as a link
// that died just after a request went through. HoldRepliesAfterNextRequest passes
// everything until a client next speaks, and from that request on holds the server's
// bytes: the last statement of a transaction (its COMMIT) goes through unanswered.
// Pass relays again.
class TcpRelay {
public:
    enum class Mode { Pass, Drop, Stall, HoldReplies, HoldRepliesAfterNextRequest };

    TcpRelay(const std::string& upstream_host, unsigned upstream_port);  // listens at once
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    unsigned port() const { return port_; }
    // "127.0.0.1:<port>", as a host setting names it.
    std::string where() const { return "127.0.0.1:" + std::to_string(port_); }
    // Starts relaying; a program that forks clients calls it after the fork, as they only connect.
    void start();
    // Once the relay runs, returns when it acts on the new mode: no byte is relayed
    // under the old one afterwards, and after Drop every connection has been reset.
    void set_mode(Mode mode);
    // In a forked process: lets go of the descriptors without touching the relay.
    void forget_in_child();

private:
    void relay();
    void wake();

    std::string upstream_host_;
    unsigned upstream_port_;
    int listener_ = -1;
    int wake_fd_ = -1;
    unsigned port_ = 0;
    std::mutex mutex_;
    std::condition_variable acted_on_;
    Mode mode_ = Mode::Pass;
    unsigned long mode_changes_ = 0;  // how many set_mode calls the relay has been given
    unsigned long acted_changes_ = 0;  // of those, how many it has begun to act on
    bool running_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tarnvik::test
