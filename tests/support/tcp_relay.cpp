/*
 * Relays loopback TCP connections to an upstream server on one background thread and lets a test
 * change at any moment what gets through in each direction. The constructor binds a nonblocking
 * listener and an eventfd; start launches relay, which each turn copies the mode under mutex_,
 * builds its poll set from it, publishes acted_changes_ and polls. set_mode bumps mode_changes_,
 * wakes the poll through the eventfd and waits on acted_on_ until the thread has taken that change
 * up or stopped. Each accepted client gets its own upstream connection, and bytes wait in its Link
 * until the far side takes them.
 */
#include "tests/support/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnvik::test {

namespace {

// Appends the text of the current errno, so it must be called right after the failing call.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Closing with a zero linger sends a reset: the peer sees the connection broken, not ended.
void reset(int fd) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// The host must be a dotted IPv4 address for inet_pton, hence the constructor's mapping of
// "localhost". The connect blocks; the socket becomes nonblocking only afterwards. Any failure
// returns -1 with the socket closed.
int connect_upstream(const std::string& host, unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// One relayed connection: bytes read from one side wait in `pending` until the other takes them.
struct Link {
    int fd[2];
    std::string pending[2];  // pending[i]: read from fd[i], still to be written to fd[1 - i]
    bool open = true;
};

}  // namespace

TcpRelay::TcpRelay(const std::string& upstream_host, unsigned upstream_port)
    : upstream_host_(upstream_host == "localhost" ? "127.0.0.1" : upstream_host), upstream_port_(upstream_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) fail("socket");
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the kernel choose a free loopback port, read back by
    // getsockname.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (::listen(listener_, 128) != 0) fail("listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    // A write adds to the eventfd's counter and makes it readable, which ends the relay's poll.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) fail("eventfd");
}

TcpRelay::~TcpRelay() {
    // stopping_ is checked at the top of every turn, and the wake brings a thread blocked in poll
    // to that check; without start there is no thread to wake.
    stopping_ = true;
    if (thread_.joinable()) {
        wake();
        thread_.join();
    }
    if (listener_ >= 0) ::close(listener_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void TcpRelay::forget_in_child() {
    ::close(listener_);
    ::close(wake_fd_);
    // The -1 values make the destructor skip both closes.
    listener_ = wake_fd_ = -1;
}

void TcpRelay::start() {
    {
        const std::lock_guard lock(mutex_);
        // Set before the thread exists, so a set_mode right after start waits for the thread
        // instead of returning at once.
        running_ = true;
    }
    thread_ = std::thread([this] { relay(); });
}

void TcpRelay::set_mode(Mode mode) {
    std::unique_lock lock(mutex_);
    mode_ = mode;
    // The number lets each caller wait for its own change: after two quick calls numbered 3 and 4,
    // the second returns only once a turn has read 4.
    const unsigned long change = ++mode_changes_;
    wake();
    // Returns at once when the relay is not running, before start or after the thread ended.
    acted_on_.wait(lock, [&] { return !running_ || acted_changes_ >= change; });
}

void TcpRelay::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

void TcpRelay::relay() {
    std::vector<Link> links;
    std::vector<pollfd> polled;
    std::vector<std::pair<std::size_t, int>> owner;  // which link and side each polled fd is
    char buffer[65536];
    while (!stopping_) {
        Mode mode;
        unsigned long change;
        {
            const std::lock_guard lock(mutex_);
            mode = mode_;
            change = mode_changes_;
        }
        // Links are reset before acted_changes_ is published, which is what lets set_mode(Drop)
        // return with every connection gone.
        if (mode == Mode::Drop) {
            for (Link& link : links) {
                reset(link.fd[0]);
                reset(link.fd[1]);
            }
            links.clear();
        }
        // passes[side]: whether what is read from that side goes on to the other.
        bool passes[2] = {mode != Mode::Drop && mode != Mode::Stall,
                          mode == Mode::Pass || mode == Mode::HoldRepliesAfterNextRequest};
        // Traced: Pass and HoldRepliesAfterNextRequest give {true, true}, HoldReplies {true,
        // false}, Drop and Stall {false, false}.
        polled.clear();
        owner.clear();
        polled.push_back({wake_fd_, POLLIN, 0});
        // Stall polls the eventfd alone, so new clients wait in the backlog and no bytes move
        // either way.
        if (mode != Mode::Stall) {
            polled.push_back({listener_, POLLIN, 0});
            for (std::size_t i = 0; i < links.size(); ++i) {
                for (int side = 0; side < 2; ++side) {
                    short events = 0;
                    // A side is read only while nothing read from it still waits, so a slow
                    // receiver holds the sender back; a side asking for no events still reports
                    // POLLHUP and POLLERR.
                    if (passes[side] && links[i].pending[side].empty()) events |= POLLIN;
                    if (passes[1 - side] && !links[i].pending[1 - side].empty()) events |= POLLOUT;
                    polled.push_back({links[i].fd[side], events, 0});
                    owner.emplace_back(i, side);
                }
            }
        }
        {
            const std::lock_guard lock(mutex_);
            acted_changes_ = change;
        }
        acted_on_.notify_all();
        // Any failure other than EINTR ends the loop.
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Reading resets the eventfd's counter so the next poll blocks again.
        if (polled[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] const auto got = ::read(wake_fd_, &count, sizeof count);
        }
        if (mode == Mode::Stall) continue;
        {
            const std::lock_guard lock(mutex_);
            // A set_mode during the poll makes the turn skip all relaying, so no byte moves under
            // the replaced mode.
            if (mode_changes_ != change) continue;
        }
        if (polled[1].revents & POLLIN) {
            // The listener is nonblocking, so accept4 repeats until the backlog is empty and fails
            // with EAGAIN.
            for (;;) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client < 0) break;
                if (mode == Mode::Drop) {
                    reset(client);
                    continue;
                }
                const int on = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                // A client whose upstream cannot be reached is reset at once rather than left
                // hanging.
                const int server = connect_upstream(upstream_host_, upstream_port_);
                if (server < 0) {
                    reset(client);
                    continue;
                }
                links.push_back(Link{{client, server}, {}, true});
            }
        }
        for (std::size_t p = 2; p < polled.size(); ++p) {
            // Entries 0 and 1 are the eventfd and listener, so owner[p - 2] names the link and
            // side.
            const auto [index, side] = owner[p - 2];
            Link& link = links[index];
            if (!link.open || polled[p].revents == 0) continue;
            if (polled[p].revents & POLLOUT) {
                std::string& out = link.pending[1 - side];
                const ssize_t sent = ::send(link.fd[side], out.data(), out.size(), MSG_NOSIGNAL);
                if (sent > 0) out.erase(0, static_cast<std::size_t>(sent));
                else if (sent < 0 && errno != EAGAIN) link.open = false;
            }
            if (!passes[side]) {
                // A held side is not read; should it break meanwhile, the path is gone.
                if (polled[p].revents & (POLLHUP | POLLERR)) link.open = false;
            } else if (polled[p].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(link.fd[side], buffer, sizeof buffer, 0);
                if (got > 0) {
                    // mode_ changes here without a new change number, so no set_mode caller waits
                    // on it; clearing passes[1] keeps later descriptors in this turn from reading
                    // the server.
                    if (side == 0 && mode == Mode::HoldRepliesAfterNextRequest) {
                        // The request goes on; its answer, and every later one, is held.
                        const std::lock_guard lock(mutex_);
                        mode_ = mode = Mode::HoldReplies;
                        passes[1] = false;
                    }
                    std::string& in = link.pending[side];
                    in.append(buffer, static_cast<std::size_t>(got));
                    // Whatever the socket does not take stays in pending, which stops reads from
                    // this side until it drains.
                    const ssize_t sent = ::send(link.fd[1 - side], in.data(), in.size(), MSG_NOSIGNAL);
                    if (sent > 0) in.erase(0, static_cast<std::size_t>(sent));
                    else if (sent < 0 && errno != EAGAIN) link.open = false;
                } else if (got == 0 || errno != EAGAIN) {
                    link.open = false;
                }
            }
        }
        // A side that closed or broke takes the other down with it, as one TCP path would.
        for (std::size_t i = 0; i < links.size();) {
            if (links[i].open) {
                ++i;
                continue;
            }
            reset(links[i].fd[0]);
            reset(links[i].fd[1]);
            // The moved-in link sits at index i and is checked next; order does not matter since
            // owner is rebuilt each turn.
            links[i] = std::move(links.back());
            links.pop_back();
        }
    }
    for (Link& link : links) {
        ::close(link.fd[0]);
        ::close(link.fd[1]);
    }
    {
        const std::lock_guard lock(mutex_);
        // Releases any set_mode still waiting, which would otherwise never see its change acted
        // on.
        running_ = false;
    }
    acted_on_.notify_all();
}

}  // namespace tarnvik::test
