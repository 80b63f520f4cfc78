/*
 * Talks to a label printer over one nonblocking TCP socket, and every wait goes through poll
 * against a deadline. The constructor resolves the host and port and tries each address in turn
 * within a single connect timeout. ask_status then writes ~HS and feeds the growing reply to
 * scan_host_status until it is whole, malformed or late. send writes the label, half-closes the
 * connection and drains it briefly. ask_status and ask_printer_state turn connection failures into
 * states, so only the constructor and send throw SocketError.
 */
#include "common/printing/socket_printer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarnvik::printing {

namespace {

using Clock = std::chrono::steady_clock;

// Deleter that frees the address list on every exit from the constructor, including the throw
// after a failed connect.
struct AddressInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Clamped at 0 because poll waits forever on a negative timeout; once the deadline has passed,
// poll checks once and returns.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on the socket until the deadline; false when the time ran out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        // On EINTR it waits again with the time left recomputed. On any other error it reports
        // ready, so the recv, send or getsockopt that follows sees the error.
        if (errno != EINTR) return true;  // let the next call report the error
    }
}

int connect_one(const addrinfo& address, Clock::time_point deadline) {
    // The socket is nonblocking, so connect returns EINPROGRESS at once and the deadline, not the
    // kernel's own connect timeout, limits the wait.
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
    if (errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t length = sizeof error;
        // Writable only means the attempt ended; SO_ERROR tells whether it ended connected (0) or
        // failed, for example refused.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

PrinterConnection::PrinterConnection(const SocketPrinter& printer, const SocketTimeouts& timeouts)
    : shown_(printer.shown()), timeouts_(timeouts) {
    // One deadline covers all addresses: an address tried after a slow one gets only what is left
    // of the connect timeout.
    const auto deadline = Clock::now() + timeouts.connect;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is always passed as digits, so no service-name lookup takes place.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(printer.port);
    if (::getaddrinfo(printer.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        throw SocketError("The printer cannot be reached at " + shown_ + ".");
    const std::unique_ptr<addrinfo, AddressInfoFree> addresses(found);
    // Stops at the first address that connects; each failed attempt has already closed its socket.
    for (const addrinfo* address = found; address != nullptr && fd_ < 0; address = address->ai_next)
        fd_ = connect_one(*address, deadline);
    if (fd_ < 0) throw SocketError("The printer cannot be reached at " + shown_ + ".");
    // TCP_NODELAY lets the three-byte ~HS and the last bytes of a label go out without waiting to
    // be merged with later data.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

PrinterConnection::~PrinterConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void PrinterConnection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The write timeout starts again at each stall, so a long label may take longer than
            // it in total as long as the printer keeps taking bytes.
            if (!wait_for(fd_, POLLOUT, Clock::now() + timeouts_.write))
                throw SocketError("The printer at " + shown_ + " stopped taking data.");
            continue;
        }
        // A send that returns 0 leaves no errno, so it is worded as EPIPE.
        throw SocketError("The connection to the printer at " + shown_ + " broke off: " +
                          std::strerror(written < 0 ? errno : EPIPE) + ".");
    }
}

PrinterState PrinterConnection::ask_status() {
    // Set before writing, so the answer timeout covers the ~HS write as well as the reply.
    const auto deadline = Clock::now() + timeouts_.answer;
    try {
        write_all("~HS");
    } catch (const SocketError&) {
        // The connection is already made, so a failed write counts as silence, not as unreachable.
        return PrinterState::no_answer;
    }
    std::string answer;
    char buffer[512];
    for (;;) {
        // Also scanned before the first read; an empty answer is only incomplete.
        const HostStatusScan scan = scan_host_status(answer);
        if (scan.malformed) return PrinterState::bad_answer;
        if (scan.complete) return scan.status.state();
        if (!wait_for(fd_, POLLIN, deadline)) return PrinterState::no_answer;
        const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
        if (count > 0) {
            answer.append(buffer, static_cast<std::size_t>(count));
            // Caps the buffer: an answer past 4096 bytes without three whole frames is bad_answer
            // instead of being read until the deadline.
            if (answer.size() > 4096) return PrinterState::bad_answer;
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return PrinterState::no_answer;
        }
    }
}

void PrinterConnection::send(std::string_view bytes) {
    // After every byte is written, shutdown(SHUT_WR) sends the end of the stream so the printer
    // can close its side.
    write_all(bytes);
    ::shutdown(fd_, SHUT_WR);
    // The printer closes when it has read everything; a short wait keeps the last bytes
    // from being cut off by a reset. Whatever it says now is not waited for further.
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    char buffer[256];
    while (wait_for(fd_, POLLIN, deadline)) {
        const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
        // Whatever arrives is discarded; the loop ends on close, on a hard error or after 500 ms.
        if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
}

PrinterReport ask_printer_state(const SocketPrinter& printer, const SocketTimeouts& timeouts) {
    try {
        // The connection is closed by its destructor on both returns.
        PrinterConnection connection(printer, timeouts);
        return {connection.ask_status(), printer.shown()};
    } catch (const SocketError&) {
        // A SocketError here comes from the constructor, because ask_status catches its own.
        return {PrinterState::unreachable, printer.shown()};
    }
}

}  // namespace tarnvik::printing
