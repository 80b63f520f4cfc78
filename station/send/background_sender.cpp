#include "station/send/background_sender.h"

#include "station/send/delivery.h"

#include <algorithm>
#include <iostream>
#include <map>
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
    try {
        if (!connection_) connection_ = std::make_unique<db::Connection>(settings_);
        // An insert that was never confirmed is settled before anything new goes in.
        resolve_unconfirmed(*connection_, journal);
        if (!deliver_together(journal, waiting)) deliver_one_by_one(journal, waiting);
    } catch (const db::DbError& error) {
        // A conflict keeps the connection; the row is tried again after the pause.
        if (failure_kind(error) == FailureKind::ServerAway) connection_.reset();
        if (listener_) listener_();
        return Pass::ServerAway;
    }
    if (listener_) listener_();
    return Pass::Delivered;
}

bool BackgroundSender::deliver_together(Journal& journal, const std::vector<JournalEntry>& waiting) {
    // A backlog goes in one transaction: one commit, one flush on the server and in the journal.
    // Any surprise sends it again row by row, where each row gets its own answer.
    if (waiting.size() < 2) return false;
    std::map<std::string, bool> registered;
    for (const JournalEntry& entry : waiting)
        if (!registered.count(entry.batch)) registered[entry.batch] = batch_registered(*connection_, entry.batch);
    if (std::any_of(registered.begin(), registered.end(), [](const auto& batch) { return !batch.second; }))
        return false;
    std::vector<std::pair<std::string, long long>> stored;
    try {
        connection_->begin();
        for (const JournalEntry& entry : waiting) {
            if (stopping()) break;
            stored.emplace_back(entry.token, insert_or_find(*connection_, weighing_of(entry), entry.token));
        }
        connection_->commit();
    } catch (const db::DbError& error) {
        try {
            connection_->rollback();
        } catch (const db::DbError&) {
            // A connection that is gone has rolled back by itself.
        }
        if (failure_kind(error) == FailureKind::ServerAway) throw;
        return false;
    }
    journal.mark_stored(stored, EntryState::Waiting);
    return true;
}

void BackgroundSender::deliver_one_by_one(Journal& journal, const std::vector<JournalEntry>& waiting) {
    for (const JournalEntry& entry : waiting) {
        if (stopping()) break;
        try {
            if (!batch_registered(*connection_, entry.batch)) {
                journal.move(entry.token, {EntryState::Waiting}, EntryState::Refused, std::nullopt,
                             "The batch: '" + entry.batch + "' isn't found please check out and try again.");
                continue;
            }
            const long long id = store_weighing(*connection_, weighing_of(entry), entry.token);
            journal.move(entry.token, {EntryState::Waiting}, EntryState::Stored, id);
        } catch (const db::DbError& error) {
            if (failure_kind(error) != FailureKind::Content) throw;
            journal.move(entry.token, {EntryState::Waiting}, EntryState::Refused, std::nullopt, error.what());
        }
    }
}

}  // namespace tarnvik::station::send
