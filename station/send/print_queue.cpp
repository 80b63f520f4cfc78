/*
 * Prints labels on one detached background thread that takes jobs from a FIFO. add queues a job
 * and wakes the thread; run takes the head, calls the printer with the mutex released and reports
 * each outcome to the listener. A job whose printer is not ready goes back to the head and is
 * retried after retry_pause. clear drops the waiting jobs and returns their journal ids, and the
 * destructor asks the thread to stop and waits at most STOP_WITHIN. The queue and the thread share
 * State through a shared_ptr.
 */
#include "station/send/print_queue.h"

#include <thread>

namespace tarnvik::station::send {

// Never throws: an exception becomes a Failed attempt with its message, and the failed kind leaves
// the switch to return outcome.failure.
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

// Everything the queue's thread uses: shared with it, so that a thread still sending when the
// queue is gone can finish on its own.
struct PrintQueue::State {
    Printer printer;
    Listener listener;
    std::chrono::milliseconds retry_pause;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<PrintJob> jobs;
    bool sending = false;
    // run compares this counter before and after a printer call to learn whether clear() ran
    // meanwhile.
    unsigned long clears = 0;  // how many times the queue was emptied
    bool stopping = false;
    bool ended = false;

    void run();
    // The mutex is released around the listener so a listener may call add, waiting or clear
    // without deadlocking on it.
    void tell(std::unique_lock<std::mutex>& lock, const PrintEvent& event) {
        lock.unlock();
        listener(event);
        lock.lock();
    }
};

PrintQueue::PrintQueue(Printer printer, Listener listener, std::chrono::milliseconds retry_pause)
    : state_(std::make_shared<State>()) {
    state_->printer = std::move(printer);
    state_->listener = std::move(listener);
    state_->retry_pause = retry_pause;
    // The thread holds its own copy of the shared_ptr, so State outlives the queue while a print
    // is still in progress.
    std::thread([state = state_] { state->run(); }).detach();
}

PrintQueue::~PrintQueue() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    // If the thread is inside a printer call, this returns after STOP_WITHIN without it having
    // ended.
    state_->changed.wait_for(lock, STOP_WITHIN, [this] { return state_->ended; });
}

void PrintQueue::add(PrintJob job) {
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->changed.notify_all();
}

int PrintQueue::waiting() const {
    std::lock_guard lock(state_->mutex);
    // Counts the job being printed along with those waiting.
    return static_cast<int>(state_->jobs.size()) + (state_->sending ? 1 : 0);
}

std::vector<long long> PrintQueue::clear() {
    std::lock_guard lock(state_->mutex);
    std::vector<long long> dropped;
    for (const PrintJob& job : state_->jobs) dropped.push_back(job.journal_id);
    state_->jobs.clear();
    ++state_->clears;
    state_->changed.notify_all();
    return dropped;
}

void PrintQueue::State::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping) break;
        PrintJob job = jobs.front();
        jobs.pop_front();
        sending = true;
        const unsigned long clears_before = clears;
        lock.unlock();
        PrintAttempt attempt = printer(job);
        lock.lock();
        sending = false;
        // Only a NotReady result is turned into a drop (marked with the final true); Printed and
        // Failed results after a clear are reported as they came.
        if (attempt.kind == PrintAttempt::Kind::NotReady && clears != clears_before) {
            // Emptied while the printer was being asked: the label goes with the rest.
            attempt.kind = PrintAttempt::Kind::Failed;
            attempt.text = "dropped from the print queue";
            tell(lock, {job, attempt, static_cast<int>(jobs.size()), true});
            continue;
        }
        // While stopping, a not-ready job is not put back and is reported as it is below.
        if (attempt.kind == PrintAttempt::Kind::NotReady && !stopping) {
            // The label waits at the head for the printer; clear() or a stop lets it go.
            jobs.push_front(job);
            tell(lock, {job, attempt, static_cast<int>(jobs.size())});
            // The pause ends early only for a stop; otherwise the job at the head is tried again.
            changed.wait_for(lock, retry_pause, [this] { return stopping; });
            continue;
        }
        tell(lock, {job, attempt, static_cast<int>(jobs.size())});
    }
    // Set under the mutex so the destructor's predicate sees it.
    ended = true;
    changed.notify_all();
}

}  // namespace tarnvik::station::send
