#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnvik::test {

// A label printer on 127.0.0.1 and a free port: it answers each ~HS as its script
// says and keeps every byte it receives, connection by connection.
class ScriptedPrinter {
public:
    enum class Answer {
        ready,
        paper_out,
        head_open,
        paused,
        ribbon_out,
        buffer_full,
        head_open_and_paused,  // what a printer reports when its head is lifted mid-batch
        silence,               // reads, never answers
        garbage,               // answers something that is no status
        half,                  // the first status string only, then silence
    };

    ScriptedPrinter();
    ~ScriptedPrinter();
    ScriptedPrinter(const ScriptedPrinter&) = delete;
    ScriptedPrinter& operator=(const ScriptedPrinter&) = delete;

    int port() const { return port_; }
    std::string address() const;  // socket://127.0.0.1:<port>

    // The answers to the next ~HS queries in turn; the last one stays for every later query.
    void script(std::vector<Answer> answers);
    // The bytes of every connection so far, in the order they were accepted.
    std::vector<std::string> connections() const;
    // Every ZPL label received (^XA ... ^XZ), in order.
    std::vector<std::string> labels() const;
    int status_queries() const;
    // Waits until `count` connections have been closed by their client; false after 10 s.
    bool wait_for_closed(int count) const;

    // The three status strings of an answer, framed as a printer sends them.
    static std::string status_text(Answer answer);

private:
    struct Connection {
        int fd = -1;
        std::string bytes;
        std::size_t scanned = 0;  // where the search for the next ~HS goes on
        bool open = true;
    };
    void run();
    void on_readable(Connection& connection);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Answer> script_{Answer::ready};
    std::vector<Connection> connections_;
    int queries_ = 0;
    int closed_ = 0;
    std::thread thread_;
};

}  // namespace tarnvik::test
