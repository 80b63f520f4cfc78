#pragma once

#include <atomic>
#include <string>
#include <thread>

// A TCP relay between the stations and the database server on 127.0.0.1, whose
// network can be cut on command: Drop resets every connection and refuses new
// ones; Stall holds every byte in both directions and leaves new connections
// unanswered, as a dead link does, until Pass again.
class TcpProxy {
public:
    enum class Mode { Pass, Drop, Stall };

    TcpProxy(const std::string& upstream_host, unsigned upstream_port);  // listens at once
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    unsigned port() const { return port_; }
    // Starts relaying; call after forking the stations, which only connect.
    void start();
    void set_mode(Mode mode);
    // In a forked station: lets go of the descriptors without touching the relay.
    void forget_in_child();

private:
    void relay();
    void wake();

    std::string upstream_host_;
    unsigned upstream_port_;
    int listener_ = -1;
    int wake_fd_ = -1;
    unsigned port_ = 0;
    std::atomic<Mode> mode_{Mode::Pass};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
