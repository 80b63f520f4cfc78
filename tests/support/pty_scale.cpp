/*
 * Plays a scripted serial device on the master end of a pseudo-terminal while the code under test
 * opens the slave by name. The constructor opens the pair raw, makes the master non-blocking and
 * starts one thread that either waits for request strings or sends on a timer; both paths call
 * take_turn, which picks the script entry and writes it through send. A pipe is the stop signal:
 * every blocking poll watches its read end, and the destructor writes one byte there before
 * joining the thread and closing the descriptors.
 */
#include "tests/support/pty_scale.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarnvik::test {

namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

PtyScale::PtyScale(std::string request, std::vector<ScaleTurn> script, std::chrono::microseconds interval)
    : request_(std::move(request)), script_(std::move(script)), interval_(interval) {
    // An empty script becomes one silent turn, so the index of size minus one in take_turn always
    // exists.
    if (script_.empty()) script_.push_back(ScaleTurn::silence());
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) fail("openpty");
    device_ = name;
    // Raw from the start: a cooked slave would echo the scale's own bytes back to it.
    termios raw{};
    if (tcgetattr(slave_, &raw) != 0) fail("tcgetattr");
    cfmakeraw(&raw);
    if (tcsetattr(slave_, TCSANOW, &raw) != 0) fail("tcsetattr");
    // Non-blocking, so a write to a full master returns EAGAIN and send waits in poll, where the
    // stop pipe can still interrupt it.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    int stop[2];
    if (pipe(stop) != 0) fail("pipe");
    stop_read_ = stop[0];
    stop_write_ = stop[1];
    thread_ = std::thread([this] { request_.empty() ? send_on_its_own() : serve_requests(); });
}

PtyScale::~PtyScale() {
    const char byte = 0;
    [[maybe_unused]] const auto written = write(stop_write_, &byte, 1);
    thread_.join();
    for (int fd : {master_, slave_, stop_read_, stop_write_}) {
        if (fd >= 0) close(fd);
    }
}

void PtyScale::serve_requests() {
    std::string received;
    for (;;) {
        pollfd fds[] = {{stop_read_, POLLIN, 0}, {master_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        char buffer[512];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            return;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        // Each complete request in the buffer takes one turn and everything up to its end is
        // dropped: with request "W" and "xWyW" received, two turns are taken and nothing is left,
        // while a partial request waits for the next read.
        for (auto at = received.find(request_); at != std::string::npos; at = received.find(request_)) {
            received.erase(0, at + request_.size());
            ++requests_;
            if (!take_turn()) return;
        }
    }
}

void PtyScale::send_on_its_own() {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        pollfd p{stop_read_, POLLIN, 0};
        // The poll's time limit paces the stream; a stop request ends it at once.
        if (poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0))) > 0) return;
        if (std::chrono::steady_clock::now() < next) continue;
        // The deadline advances from its own value rather than from now, so the pace holds on
        // average: after a 5 ms stall at a 2 ms interval, the missed turns follow with no wait.
        next += interval_;
        if (!take_turn()) return;
    }
}

bool PtyScale::take_turn() {
    // Past the end the last turn repeats: with three turns, the fourth and every later call use
    // index 2.
    const ScaleTurn& turn = script_[std::min(next_turn_, script_.size() - 1)];
    ++next_turn_;
    switch (turn.kind) {
        case ScaleTurn::Kind::Answer: return send(turn.bytes);
        case ScaleTurn::Kind::Silence: return true;
        // The bytes go out first, then the master closes, which the reader sees as a hang-up; -1
        // keeps the destructor from closing it again.
        case ScaleTurn::Kind::HangUp:
            send(turn.bytes);
            close(master_);
            master_ = -1;
            return false;
    }
    return true;
}

bool PtyScale::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The far end's buffer is full: wait for room, or for the end of the test.
        pollfd fds[] = {{stop_read_, POLLIN, 0}, {master_, POLLOUT, 0}};
        poll(fds, 2, -1);
        if (fds[0].revents) return false;
    }
    return true;
}

}  // namespace tarnvik::test
