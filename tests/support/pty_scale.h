#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tarnvik::test {

// What a scripted scale does at one turn.
struct ScaleTurn {
    enum class Kind { Answer, Silence, HangUp };
    Kind kind = Kind::Answer;
    std::string bytes;  // sent; before hanging up too

    static ScaleTurn answer(std::string bytes) { return {Kind::Answer, std::move(bytes)}; }
    static ScaleTurn silence() { return {Kind::Silence, {}}; }
    static ScaleTurn hang_up(std::string bytes = {}) { return {Kind::HangUp, std::move(bytes)}; }
};

// A scale played on the far end of a pseudo-terminal pair; the reader under test opens device().
// With a request, every request received takes the next turn. Without one the scale sends on its
// own, one turn every `interval`. Once the script is through its last turn repeats.
class PtyScale {
public:
    PtyScale(std::string request, std::vector<ScaleTurn> script,
             std::chrono::microseconds interval = std::chrono::milliseconds(2));
    ~PtyScale();
    PtyScale(const PtyScale&) = delete;
    PtyScale& operator=(const PtyScale&) = delete;

    const std::string& device() const { return device_; }
    int requests() const { return requests_.load(); }

    // Bytes the scale sent before anyone listened; call it before the reader opens the port.
    void send_before_reading(const std::string& bytes) { send(bytes); }

private:
    void serve_requests();
    void send_on_its_own();
    bool take_turn();  // false once the scale has hung up
    bool send(const std::string& bytes);

    std::string request_;
    std::vector<ScaleTurn> script_;
    std::chrono::microseconds interval_;
    std::size_t next_turn_ = 0;
    int master_ = -1;
    int slave_ = -1;  // held open so the pair outlives each open and close by the reader
    int stop_read_ = -1;
    int stop_write_ = -1;
    std::string device_;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace tarnvik::test
