#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnvik::test {

// A server on 127.0.0.1 that speaks enough of the MySQL protocol to accept a session
// (any account and password) and its SET statements, then refuses every other
// statement with one error, as a cluster node without quorum does (1047 "WSREP has
// not yet prepared node for application use").
class RefusingNode {
public:
    explicit RefusingNode(unsigned code = 1047, std::string sqlstate = "08S01",
                          std::string message = "WSREP has not yet prepared node for application use");
    ~RefusingNode();
    RefusingNode(const RefusingNode&) = delete;
    RefusingNode& operator=(const RefusingNode&) = delete;

    // "127.0.0.1:<port>", as a host setting names it.
    std::string where() const { return "127.0.0.1:" + std::to_string(port_); }
    // Sessions it has accepted so far.
    int sessions() const { return sessions_.load(); }

private:
    void accept_loop();
    void serve(int client);

    unsigned code_;
    std::string sqlstate_;
    std::string message_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> sessions_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace tarnvik::test
