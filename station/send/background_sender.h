#pragma once

#include "common/db/connection.h"
#include "station/send/journal.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnvik::station::send {

// Delivers the rows that wait in the journal, in the order they were weighed, over a
// connection of its own on a thread of its own, so the window never waits for a server
// that is away. Each row keeps its date of weighing. A server that is away is asked again
// with a growing pause; a row the server refuses for its content is kept as refused.
class BackgroundSender {
public:
    // Called on the sender's thread after rows were delivered or refused.
    using Listener = std::function<void()>;

    static constexpr std::chrono::milliseconds FIRST_PAUSE{200};
    static constexpr std::chrono::milliseconds LONGEST_PAUSE{2000};

    BackgroundSender(std::filesystem::path journal_file, db::ConnectionSettings settings, Listener listener);
    ~BackgroundSender();  // stops after the row being delivered
    BackgroundSender(const BackgroundSender&) = delete;
    BackgroundSender& operator=(const BackgroundSender&) = delete;

    // A row was added to the journal, or the server may be back: look now.
    void wake();

private:
    enum class Pass { NothingWaiting, Delivered, ServerAway };
    void run();
    bool stopping();
    // Delivers up to a pass's worth of waiting rows, in order.
    Pass deliver(Journal& journal);
    // True when every row went in with one commit; false when they must go one by one.
    bool deliver_together(Journal& journal, const std::vector<JournalEntry>& waiting);
    void deliver_one_by_one(Journal& journal, const std::vector<JournalEntry>& waiting);

    std::filesystem::path journal_file_;
    db::ConnectionSettings settings_;
    Listener listener_;
    std::unique_ptr<db::Connection> connection_;  // used by the worker only
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = true;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace tarnvik::station::send
