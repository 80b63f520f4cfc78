/*
 * Plays a label printer on loopback for tests. The constructor binds a listener to a port the
 * kernel picks and starts a thread whose run loop polls a wake pipe, the listener and every open
 * connection. on_readable keeps every byte received per connection and answers each ~HS with the
 * framed status for the front of the script, which advances until one answer is left. Tests set
 * the script and read connections, labels and counters under mutex_, which the thread shares;
 * changed_ signals closures to wait_for_closed. The destructor writes to the pipe so run returns
 * before any descriptor is closed.
 */
#include "tests/support/scripted_printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tarnvik::test {

namespace {

// <STX>first<ETX><CR><LF> for each of the three strings.
std::string frames(const std::string& first, const std::string& second) {
    // Each frame is STX, the text, ETX, CR and LF; the third frame's text is the same for every
    // answer.
    const auto frame = [](const std::string& text) { return "\x02" + text + "\x03\r\n"; };
    return frame(first) + frame(second) + frame("1234,0");
}

// The first string: communication settings, paper out, pause, label length, formats in
// the buffer, buffer full, diagnostics, partial format, unused, corrupt RAM, under and
// over temperature. The second: function settings, unused, head up, ribbon out, thermal
// transfer, print mode, width mode, label waiting, labels remaining, format while
// printing, graphics stored.
std::string status(bool paper_out, bool paused, bool buffer_full, bool head_up, bool ribbon_out) {
    // Each flag becomes a single 0 or 1 at a fixed comma position, so every status built here has
    // the same length and layout.
    const auto digit = [](bool on) { return std::string(on ? "1" : "0"); };
    return frames("030," + digit(paper_out) + "," + digit(paused) + ",0480,000," + digit(buffer_full) +
                      ",0,0,000,0,0,0",
                  "001,0," + digit(head_up) + "," + digit(ribbon_out) + ",0,2,6,0,00000000,1,000");
}

}  // namespace

// paper_out and ribbon_out also set the pause flag, and silence yields an empty string, which
// on_readable never sends.
std::string ScriptedPrinter::status_text(Answer answer) {
    switch (answer) {
    case Answer::ready: return status(false, false, false, false, false);
    case Answer::paper_out: return status(true, true, false, false, false);
    case Answer::head_open: return status(false, false, false, true, false);
    case Answer::paused: return status(false, true, false, false, false);
    case Answer::ribbon_out: return status(false, true, false, false, true);
    case Answer::buffer_full: return status(false, false, true, false, false);
    case Answer::head_open_and_paused: return status(false, true, false, true, false);
    case Answer::garbage: return "OK\r\n";
    // A ready status's first frame is 36 bytes (1 + 32 + 3), so cutting at 40 keeps it whole plus
    // the first 4 bytes of the second frame, leaving the answer unfinished.
    case Answer::half: return status(false, false, false, false, false).substr(0, 40);
    case Answer::silence: return {};
    }
    return {};
}

ScriptedPrinter::ScriptedPrinter() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reports;
    // any failing step throws before the thread starts.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("the scripted printer cannot listen");
    port_ = ntohs(address.sin_port);
    // The thread starts last, once listener_, wake_ and port_ are set, since run reads them
    // without the lock.
    thread_ = std::thread([this] { run(); });
}

ScriptedPrinter::~ScriptedPrinter() {
    const char stop = 's';
    // One byte on the pipe makes run return at its next poll; the join waits for that, so no
    // descriptor is closed while the thread still polls it.
    if (::write(wake_[1], &stop, 1) != 1) {
        // The thread then ends with the process.
    }
    if (thread_.joinable()) thread_.join();
    for (const Connection& connection : connections_)
        if (connection.open) ::close(connection.fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string ScriptedPrinter::address() const { return "socket://127.0.0.1:" + std::to_string(port_); }

void ScriptedPrinter::script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    script_.assign(answers.begin(), answers.end());
    // An empty script becomes a single ready, since on_readable reads the front without checking.
    if (script_.empty()) script_.push_back(Answer::ready);
}

std::vector<std::string> ScriptedPrinter::connections() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const Connection& connection : connections_) all.push_back(connection.bytes);
    return all;
}

// Each connection is scanned on its own, so a label is never joined across connections, and an ^XA
// without a later ^XZ ends that connection's scan: "^XA^FS^XZ^XA" yields one label, "^XA^FS^XZ".
std::vector<std::string> ScriptedPrinter::labels() const {
    std::vector<std::string> found;
    for (const std::string& bytes : connections()) {
        for (std::size_t start = bytes.find("^XA"); start != std::string::npos; start = bytes.find("^XA", start + 1)) {
            const auto end = bytes.find("^XZ", start);
            if (end == std::string::npos) break;
            found.push_back(bytes.substr(start, end + 3 - start));
            start = end;
        }
    }
    return found;
}

int ScriptedPrinter::status_queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

bool ScriptedPrinter::wait_for_closed(int count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_ >= count; });
}

void ScriptedPrinter::on_readable(Connection& connection) {
    char buffer[65536];
    // Zero (the client closed) and an error are both handled as a closed connection.
    const ssize_t count = ::recv(connection.fd, buffer, sizeof buffer, 0);
    std::string answer;
    {
        std::lock_guard lock(mutex_);
        if (count <= 0) {
            ::close(connection.fd);
            connection.open = false;
            ++closed_;
            changed_.notify_all();
            return;
        }
        connection.bytes.append(buffer, static_cast<std::size_t>(count));
        // The search resumes at scanned, so each ~HS is counted once: with bytes "AB~H" nothing is
        // found and scanned moves to 2, and when "S" arrives the query at 2 is found.
        for (auto query = connection.bytes.find("~HS", connection.scanned); query != std::string::npos;
             query = connection.bytes.find("~HS", connection.scanned)) {
            connection.scanned = query + 3;
            ++queries_;
            // Several queries in one read get their answers joined in order, each taking the next
            // script entry; the last entry is never popped.
            answer += status_text(script_.front());
            if (script_.size() > 1) script_.pop_front();
        }
        // A query split across two reads is found once the rest arrives.
        if (connection.scanned + 2 < connection.bytes.size()) connection.scanned = connection.bytes.size() - 2;
        changed_.notify_all();
    }
    // The answer goes out after the lock is released; MSG_NOSIGNAL makes a vanished client an
    // error instead of SIGPIPE.
    if (!answer.empty()) {
        const ssize_t sent = ::send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        (void)sent;
    }
}

void ScriptedPrinter::run() {
    for (;;) {
        // Rebuilt every turn because connections come and go; which[k] is the connections_ index
        // of watched[k + 2].
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < connections_.size(); ++i)
            if (connections_[i].open) {
                watched.push_back({connections_[i].fd, POLLIN, 0});
                which.push_back(i);
            }
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;
        if (watched[0].revents != 0) return;
        if (watched[1].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                // Appended under the lock because connections() may copy the vector from a test
                // thread at the same time.
                connections_.push_back({fd, {}, 0, true});
            }
        }
        for (std::size_t i = 2; i < watched.size(); ++i)
            if (watched[i].revents != 0) on_readable(connections_[which[i - 2]]);
    }
}

}  // namespace tarnvik::test
