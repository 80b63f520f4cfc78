#include "station/send/print_queue.h"

namespace tarnvik::station::send {

PrintAttempt PrintQueue::print_through_settings(const PrintJob& job) {
    try {
        const printing::PrintOutcome outcome = printing::send_label_job(job.settings, job.path);
        switch (outcome.kind) {
        case printing::PrintOutcome::Kind::printed:
            return {PrintAttempt::Kind::Printed, {}, outcome.printer};
        case printing::PrintOutcome::Kind::not_ready:
            return {PrintAttempt::Kind::NotReady, {}, outcome.printer};
        case printing::PrintOutcome::Kind::failed:
            break;
        }
        return {PrintAttempt::Kind::Failed, outcome.failure, {}};
    } catch (const std::exception& error) {
        return {PrintAttempt::Kind::Failed, error.what(), {}};
    }
}

PrintQueue::PrintQueue(Printer printer, Listener listener, std::chrono::milliseconds retry_pause)
    : printer_(std::move(printer)), listener_(std::move(listener)), retry_pause_(retry_pause) {
    worker_ = std::thread([this] { run(); });
}

PrintQueue::~PrintQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void PrintQueue::add(PrintJob job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

int PrintQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(jobs_.size()) + (sending_ ? 1 : 0);
}

std::vector<long long> PrintQueue::clear() {
    std::lock_guard lock(mutex_);
    std::vector<long long> dropped;
    for (const PrintJob& job : jobs_) dropped.push_back(job.journal_id);
    jobs_.clear();
    ++clears_;
    changed_.notify_all();
    return dropped;
}

void PrintQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        PrintJob job = jobs_.front();
        jobs_.pop_front();
        sending_ = true;
        const unsigned long clears_before = clears_;
        lock.unlock();
        PrintAttempt attempt = printer_(job);
        lock.lock();
        sending_ = false;
        if (attempt.kind == PrintAttempt::Kind::NotReady && clears_ != clears_before) {
            // Emptied while the printer was being asked: the label goes with the rest.
            attempt.kind = PrintAttempt::Kind::Failed;
            attempt.text = "dropped from the print queue";
            const PrintEvent event{job, attempt, static_cast<int>(jobs_.size()), true};
            lock.unlock();
            listener_(event);
            lock.lock();
            continue;
        }
        if (attempt.kind == PrintAttempt::Kind::NotReady && !stopping_) {
            // The label waits at the head for the printer; clear() or a stop lets it go.
            jobs_.push_front(job);
            const PrintEvent event{job, attempt, static_cast<int>(jobs_.size())};
            lock.unlock();
            listener_(event);
            lock.lock();
            changed_.wait_for(lock, retry_pause_, [this] { return stopping_; });
            continue;
        }
        const PrintEvent event{job, attempt, static_cast<int>(jobs_.size())};
        lock.unlock();
        listener_(event);
        lock.lock();
    }
}

}  // namespace tarnvik::station::send
