#include "station/send/background_sender.h"

#include "station/send/delivery.h"

#include <iostream>
#include <memory>

namespace tarnvik::station::send {

namespace {

constexpr int ROWS_PER_PASS = 100;

}  // namespace

BackgroundSender::BackgroundSender(std::filesystem::path journal_file, db::ConnectionSettings settings,
                                   Listener listener)
    : journal_file_(std::move(journal_file)), settings_(std::move(settings)), listener_(std::move(listener)) {
    worker_ = std::thread([this] { run(); });
}

BackgroundSender::~BackgroundSender() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool BackgroundSender::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void BackgroundSender::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

void BackgroundSender::run() {
    std::unique_ptr<Journal> journal;
    auto pause = FIRST_PAUSE;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || woken_; });
        if (stopping_) return;
        woken_ = false;
        lock.unlock();
        Pass pass = Pass::ServerAway;
        try {
            if (!journal) journal = std::make_unique<Journal>(journal_file_);
            pass = deliver(*journal);
        } catch (const std::exception& error) {
            std::cerr << "Sending waiting weighings: " << error.what() << std::endl;
        }
        lock.lock();
        if (pass == Pass::NothingWaiting) {
            pause = FIRST_PAUSE;
        } else if (pass == Pass::Delivered) {
            pause = FIRST_PAUSE;
            woken_ = true;  // rows added meanwhile, or more than one pass holds
        } else {
            // Asked again after a pause that grows while the server stays away, or at once when woken.
            changed_.wait_for(lock, pause, [this] { return stopping_ || woken_; });
            woken_ = true;
            pause = std::min(pause * 2, LONGEST_PAUSE);
        }
    }
}

BackgroundSender::Pass BackgroundSender::deliver(Journal& journal) {
    const auto waiting = journal.in_state(EntryState::Waiting, ROWS_PER_PASS);
    if (waiting.empty()) return Pass::NothingWaiting;
    bool changed = false;
    const auto refuse = [&](const JournalEntry& entry, const std::string& reason) {
        journal.move(entry.token, {EntryState::Waiting}, EntryState::Refused, std::nullopt, reason);
        changed = true;
    };
    try {
        if (!connection_) connection_ = std::make_unique<db::Connection>(settings_);
        // An insert that was never confirmed is settled before anything new goes in.
        resolve_unconfirmed(*connection_, journal);
        for (const JournalEntry& entry : waiting) {
            if (stopping()) break;
            try {
                if (!batch_registered(*connection_, entry.batch)) {
                    refuse(entry, "The batch: '" + entry.batch + "' isn't found please check out and try again.");
                    continue;
                }
                const long long id = store_weighing(*connection_, weighing_of(entry), entry.token);
                journal.move(entry.token, {EntryState::Waiting}, EntryState::Stored, id);
                changed = true;
            } catch (const db::DbError& error) {
                if (failure_kind(error) != FailureKind::Content) throw;
                refuse(entry, error.what());
            }
        }
    } catch (const db::DbError& error) {
        // A conflict keeps the connection; the row is tried again after the pause.
        if (failure_kind(error) == FailureKind::ServerAway) connection_.reset();
        if (changed && listener_) listener_();
        return Pass::ServerAway;
    }
    if (listener_) listener_();
    return Pass::Delivered;
}

}  // namespace tarnvik::station::send
