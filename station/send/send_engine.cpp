/*
 * The engine runs one Send at a time on its Qt thread. start either asks the scale and resumes in
 * scale_answered, or goes straight to begin. begin checks the form, fixes the facts (reusing a
 * pending retry's token when the values match), journals the row and submits a SendJob to the
 * worker. The worker's events come back through the Mailbox as queued calls, so worker_said and
 * ended run on the engine's thread; offline, answer_timer_ may end the Send first through the same
 * Completion. Labels reach the current PrintQueue through PrintSlot, and the queue's listener
 * clears print-journal rows and relays events as print_event.
 */
#include "station/send/send_engine.h"

#include "common/desktop.h"
#include "common/uuid.h"
#include "station/scale/reading.h"
#include "station/send/delivery.h"
#include "station/send/send_worker.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace tarnvik::station::send {

namespace {

// Makes a weighing's label (on whichever thread completes the Send) and says what became
// of it; the path to print, or empty.
std::string make_label_of(const Weighing& weighing, const std::string& token, const SendOptions& options,
                          SendReport& report) {
    // The address is copied into the report before make_label runs, so a report whose label failed
    // still carries it.
    const LabelRequest request = label_request(weighing, token, options.public_url, options.label);
    report.address = request.address;
    try {
        const LabelMade made = make_label(request, options.label);
        report.label_path = made.path;
        report.barcode_left_out = made.barcode_left_out;
        std::cout << "Etiqueta gerada: " << made.path << " (URL no QR: " << request.address << ")" << std::endl;
    } catch (const std::exception& error) {
        std::cout << "Erro ao gerar etiqueta: " << error.what() << std::endl;
        report.label_error = error.what();
        // An empty path means nothing is queued for printing; label_error holds the reason and
        // label_path stays unset.
        return {};
    }
    // Only on Windows is the new label opened in a viewer, and that happens after label_path has
    // been set.
    if (desktop().is_windows()) {
        try {
            desktop().open_file(std::filesystem::absolute(*report.label_path).string());
        } catch (const std::exception&) {
            // The label is written; a viewer that will not start changes nothing.
        }
    }
    // The path goes back for printing only when printing is enabled; otherwise the label is made
    // but not queued.
    return options.label.print ? *report.label_path : std::string();
}

}  // namespace

// Where the worker's events go: the engine while it lives, nowhere after.
struct SendEngine::Mailbox {
    // Guards engine: the destructor nulls it under this lock, so a callback holding the lock
    // either posts to a live engine or drops the event.
    std::mutex mutex;
    SendEngine* engine = nullptr;
};

// The print queue of the moment, for the worker's thread (tests replace the printer).
struct SendEngine::PrintSlot {
    std::mutex mutex;
    // Replaced by make_print_queue under the mutex; the worker's print callback adds under the
    // same lock, so it never sees a half-swapped queue.
    std::shared_ptr<PrintQueue> queue;
};

SendEngine::SendEngine(SendOptions options, db::ConnectionSettings settings, const std::filesystem::path& journal_file,
                       QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Registered so these types can travel through queued signal connections between threads.
    qRegisterMetaType<SendReport>();
    qRegisterMetaType<JournalEntry>();
    qRegisterMetaType<PrintEvent>();
    journal_ = std::make_unique<Journal>(journal_file);
    // A Send the last run left mid-way may have reached the server: the worker looks first.
    journal_->mark_interrupted();
    // The cutoff is now minus KEEP_STORED_DAYS times 86400 seconds; the days are widened to int64
    // first so the product cannot overflow int.
    journal_->prune_stored_before(static_cast<std::int64_t>(std::time(nullptr)) -
                                  std::int64_t{Journal::KEEP_STORED_DAYS} * 24 * 3600);
    // Only the signed-in operator's pending retry is restored, so that operator's next matching
    // press reuses its token.
    if (const auto retry = journal_->pending_retry(options_.user))
        pending_retry_ = PendingRetry{retry->token, weighing_of(*retry), retry->facts_fixed};
    // These are held, not queued, until settle_unprinted_labels decides whether to print or forget
    // them.
    earlier_unprinted_ = journal_->unprinted();
    // Must run before print_slot_ is read below, since make_print_queue creates the slot that the
    // weak_ptr refers to.
    make_print_queue(PrintQueue::print_through_settings);

    answer_timer_.setSingleShot(true);
    connect(&answer_timer_, &QTimer::timeout, this, &SendEngine::answer_late);

    // Offline, the operator's Send never waits on the server past answer_within_ms; what the
    // worker waits on is the delivery, which a link that died mid-read would hold up for the
    // whole read timeout after it is back.
    if (options_.offline && settings.io_timeout_seconds == 0) settings.io_timeout_seconds = OFFLINE_IO_TIMEOUT_SECONDS;
    mailbox_ = std::make_shared<Mailbox>();
    mailbox_->engine = this;
    // Weak pointers keep the worker's callbacks from holding the mailbox or slot alive; once the
    // engine is gone, lock fails and they return.
    const std::weak_ptr<Mailbox> mailbox = mailbox_;
    const std::weak_ptr<PrintSlot> slot = print_slot_;
    completion_ = std::make_shared<const Completion>(
        make_label_of, [slot](const std::string& path, long long print_id, const SendOptions& options) {
            const auto held = slot.lock();
            if (!held) return;
            std::lock_guard lock(held->mutex);
            if (held->queue) held->queue->add({path, printing::print_settings_of(options.label), print_id});
        });
    // settings is moved only here, after the offline timeout adjustment, so the worker's
    // connection gets the adjusted value.
    worker_ = std::make_unique<SendWorker>(journal_file, std::move(settings), completion_,
                                           [mailbox](const WorkerEvent& event) {
                                               const auto box = mailbox.lock();
                                               if (!box) return;
                                               std::lock_guard lock(box->mutex);
                                               if (!box->engine) return;
                                               SendEngine* engine = box->engine;
                                               // The event is copied into the lambda and run on the
                                               // engine's thread; posting under the mailbox lock
                                               // keeps the destructor from clearing engine between
                                               // the check and the post.
                                               QMetaObject::invokeMethod(
                                                   engine, [engine, event] { engine->worker_said(event); },
                                                   Qt::QueuedConnection);
                                           });
}

SendEngine::~SendEngine() {
    {
        std::lock_guard lock(mailbox_->mutex);
        // Cleared before the worker stops, so events it sends while stopping are dropped instead
        // of reaching a dying engine.
        mailbox_->engine = nullptr;
    }
    worker_.reset();
}

void SendEngine::make_print_queue(PrintQueue::Printer printer) {
    // A QPointer, so a print event queued after the engine is deleted finds self null and emits
    // nothing.
    const QPointer<SendEngine> self(this);
    // Printed, failed or dropped labels leave the print journal; that mark may be lost at a
    // power cut without harm (the label is offered once more), so it is not flushed.
    auto marks = std::make_shared<std::unique_ptr<Journal>>();
    const std::filesystem::path file = journal_->file();
    auto queue = std::make_shared<PrintQueue>(std::move(printer), [self, marks, file](const PrintEvent& event) {
        // NotReady keeps the job at the head, so its row stays; journal_id 0 means the job was
        // never journalled, so there is nothing to mark.
        if (event.attempt.kind != PrintAttempt::Kind::NotReady && event.job.journal_id > 0) {
            try {
                if (!*marks) *marks = std::make_unique<Journal>(file, false);
                (*marks)->mark_printed({event.job.journal_id});
            } catch (const JournalError& error) {
                // A failed mark is only logged; the row stays and the label is offered again on
                // the next start.
                std::cerr << error.what() << std::endl;
            }
        }
        // Dropped jobs are still marked above, but the operator emptied them, so the window is not
        // told.
        if (event.dropped) return;
        QMetaObject::invokeMethod(
            self, [self, event] { if (self) emit self->print_event(event); }, Qt::QueuedConnection);
    });
    // Created once and then reused, so the weak_ptr captured in the constructor's print callback
    // stays valid across set_printer calls.
    if (!print_slot_) print_slot_ = std::make_shared<PrintSlot>();
    std::lock_guard lock(print_slot_->mutex);
    print_slot_->queue = queue;
    // Releases the previous queue; its unsent jobs are left as PrintQueue's destructor describes.
    print_queue_ = std::move(queue);
}

void SendEngine::set_scale(scale::ScaleReader* reader) {
    // Drops every connection from the old reader to this engine, so a late reading from a replaced
    // reader never reaches scale_answered.
    if (scale_) disconnect(scale_, nullptr, this, nullptr);
    scale_ = reader;
    if (!scale_) return;
    connect(scale_, &scale::ScaleReader::weight_read, this, &SendEngine::scale_answered);
    connect(scale_, &scale::ScaleReader::reading_failed, this, &SendEngine::scale_failed);
}

void SendEngine::set_printer(PrintQueue::Printer printer) { make_print_queue(std::move(printer)); }

bool SendEngine::change_state(SendState to) {
    // Re-entering the current state succeeds without emitting state_changed.
    if (state_ == to) return true;
    if (!change_allowed(state_, to)) {
        report_refused_change("Send", state_, to);
        return false;
    }
    state_ = to;
    emit state_changed(to);
    return true;
}

std::optional<SendReport> SendEngine::start(const SendForm& form) {
    // A default SendReport carries outcome Busy, so a press during a Send or reading reports Busy
    // and changes nothing.
    if (busy()) return SendReport{};
    // Example: scale configured, batch "A1", amount "10", typed_weight on: an empty weight
    // triggers a reading, a typed "12.5" is used as is. With typed_weight off, the scale is always
    // read.
    const bool reads_scale = options_.scale && scale_ && !form.batch.empty() && !form.amount.empty() &&
                             (!options_.typed_weight || form.weight.empty());
    if (reads_scale) {
        reading_for_ = form;
        change_state(SendState::Reading);
        scale_->read_stable_weight();
        // The Send continues in scale_answered or scale_failed.
        return std::nullopt;
    }
    return begin(form, form.weight, form.weight_from_scale);
}

void SendEngine::read_scale() {
    if (busy() || !options_.scale || !scale_) return;
    // No form waits, so the reading only fills the weight entry and ends in Idle.
    reading_for_.reset();
    change_state(SendState::Reading);
    scale_->read_stable_weight();
}

void SendEngine::scale_answered(double kilograms) {
    // Readings that arrive in any other state, such as after a Send ended, are ignored.
    if (state_ != SendState::Reading) return;
    const std::string weight = scale::format_kilograms(kilograms);
    // The form is taken out before begin, so a second reading cannot start the same Send again.
    if (const auto form = std::exchange(reading_for_, std::nullopt)) {
        emit weight_read(QString::fromStdString(weight));
        // weight_read goes first so the entry shows the weight; begin reports its own end through
        // finished, so its return value is not needed.
        begin(*form, weight, true);
        return;
    }
    change_state(SendState::Idle);
    emit weight_read(QString::fromStdString(weight));
}

void SendEngine::scale_failed(const scale::ScaleFailure& failure) {
    if (state_ != SendState::Reading) return;
    // A Send's reading failure ends that Send as ScaleFailed in Failed; a Read scale button
    // failure returns to Idle and emits reading_failed.
    if (std::exchange(reading_for_, std::nullopt)) {
        SendReport report;
        report.outcome = SendOutcome::ScaleFailed;
        report.scale_failure = failure;
        finish(report, SendState::Failed);
        return;
    }
    change_state(SendState::Idle);
    emit reading_failed(failure);
}

SendReport SendEngine::finish(SendReport report, SendState state) {
    // A change the table refuses is reported there; the window is told the end all the same.
    change_state(state);
    emit finished(report);
    return report;
}

SendReport SendEngine::refuse(SendReport report, SendOutcome outcome) {
    report.outcome = outcome;
    return finish(report, SendState::Failed);
}

std::optional<SendReport> SendEngine::begin(const SendForm& form, const std::string& weight_text,
                                            bool weight_from_scale) {
    // The weighing time is taken at the press, before any check.
    Weighing weighing{options_.user, form.batch, form.amount, weight_text, clock().now(), {}};
    SendReport report;
    report.batch = weighing.batch;
    // The checks run in order (empty field, weight, amount) and the first failure decides the
    // outcome; refusals here leave the pending retry untouched.
    if (has_empty_field(weighing)) return refuse(report, SendOutcome::EmptyField);
    // A weight that is not a number would add nothing to every total.
    const auto weight = stored_weight(weighing.weight);
    if (!weight) return refuse(report, SendOutcome::WeightInvalid);
    const auto amount = stored_amount(weighing.amount);
    if (!amount) return refuse(report, SendOutcome::AmountInvalid);
    // The normalised values replace the typed text, so the retry comparison and the journal see
    // the stored forms.
    weighing.weight = *weight;
    weighing.amount = *amount;
    if (weight_from_scale) {
        weighing.details.source = "scale";
        weighing.details.scale_port = options_.scale_port;
        weighing.details.scale_protocol = options_.scale_protocol;
    }

    // A journal failure returns to Idle, not Failed, and sets no pending retry.
    const auto journal_failed = [&](const JournalError& error) {
        std::cerr << error.what() << std::endl;
        report.outcome = SendOutcome::JournalError;
        report.journal_error = error.what();
        change_state(SendState::Idle);
        emit finished(report);
        return report;
    };
    // The facts of this Send are decided here, once: every later step stores and labels them.
    std::string token;
    bool facts_fixed = false;
    bool at_station = false;
    try {
        const std::optional<BatchProduct> known = journal_->registered_batch(weighing.batch);
        const std::string batch = known ? known->number : weighing.batch;
        // Only the form's pending retry gives its token and facts again, and only to the values it failed with.
        const auto retry = std::exchange(pending_retry_, std::nullopt);
        // The batch is compared as registered, and the weight source must match too: a typed
        // weight never reuses a scale weighing's token.
        if (retry && retry->facts.batch == batch && retry->facts.amount == weighing.amount &&
            given_weight(retry->facts) == weighing.weight && retry->facts.details.source == weighing.details.source) {
            token = retry->token;
            // The retry's facts replace the weighing wholly, including the time of the failed
            // attempt.
            weighing = retry->facts;
            facts_fixed = retry->facts_fixed;
        } else {
            token = make_uuid4();
            // A batch known here fixes the facts now; an unknown batch leaves facts_fixed false
            // for the server to decide.
            if (known) {
                if (!apply_product(weighing, *known)) {
                    report.batch = known->number;
                    return refuse(report, SendOutcome::WeightNotAboveTare);
                }
                facts_fixed = true;
            }
        }
        report.batch = weighing.batch;
        if (known && known->description) emit description_found(QString::fromStdString(*known->description));
        // Rows that wait go first: a new one joins them, so the server gets them in the order weighed.
        at_station = options_.offline && journal_->count(EntryState::Waiting) > 0;
        if (at_station && !facts_fixed) return refuse(report, SendOutcome::BatchNotKnownHere);
        // Journalled as Storing before the worker sees it; a run that stops here leaves a row that
        // mark_interrupted picks up at the next start.
        journal_->begin_send(entry_of(weighing, token, EntryState::Storing, facts_fixed));
    } catch (const JournalError& error) {
        return journal_failed(error);
    }
    report.token = token;
    emit journalled(QString::fromStdString(token));
    change_state(SendState::Storing);
    in_flight_ = std::make_shared<SendJob>(token, weighing, facts_fixed, options_, at_station);
    worker_->submit(in_flight_);
    // The timer runs only offline; a negative answer_within_ms is clamped to 0, firing on the next
    // event-loop turn.
    if (options_.offline) answer_timer_.start(std::max(0, options_.answer_within_ms));
    return std::nullopt;
}

void SendEngine::worker_said(const WorkerEvent& event) {
    switch (event.kind) {
    case WorkerEvent::Kind::Started:
        started_ = true;
        return;
    case WorkerEvent::Kind::Description:
        // The token check drops descriptions and ends of an earlier Send that the timer already
        // completed.
        if (in_flight_ && in_flight_->token == event.token)
            emit description_found(QString::fromStdString(event.description));
        return;
    case WorkerEvent::Kind::Finished:
        if (in_flight_ && in_flight_->token == event.token) ended(event.report);
        return;
    case WorkerEvent::Kind::Progress:
        // waiting_reason_changed is emitted only when the reason actually changes, but progress is
        // reported on every event.
        if (event.reason != waiting_reason_) {
            waiting_reason_ = event.reason;
            emit waiting_reason_changed(QString::fromStdString(waiting_reason_));
        }
        report_sender_progress();
        return;
    case WorkerEvent::Kind::Settled:
        // Not stored after all: the operator's pending retry, when nothing was sent since.
        if (!event.stored && !busy() && event.entry.user == options_.user) {
            try {
                if (const auto retry = journal_->pending_retry(options_.user); retry && retry->token == event.token)
                    pending_retry_ = PendingRetry{retry->token, weighing_of(*retry), retry->facts_fixed};
            } catch (const JournalError& error) {
                std::cerr << error.what() << std::endl;
            }
        }
        // A stored entry without a record id is reported as id 0.
        if (event.stored) emit record_stored(event.entry.record_id.value_or(0));
        emit settled(event.entry, event.stored);
        return;
    }
}

void SendEngine::ended(SendReport report) {
    answer_timer_.stop();
    // Clearing in_flight_ makes a later Finished for this token, or a timer firing, do nothing.
    const auto job = std::exchange(in_flight_, nullptr);
    switch (report.outcome) {
    case SendOutcome::Stored:
        pending_retry_.reset();
        emit record_stored(*report.record_id);
        finish(report, SendState::Stored);
        return;
    case SendOutcome::StoredAtStation:
        pending_retry_.reset();
        // Wakes the worker so the waiting row is delivered without waiting for its next round.
        worker_->wake();
        emit waiting_changed(waiting_count());
        finish(report, SendState::Waiting);
        return;
    case SendOutcome::JournalError:
        // The station is usable again at once; the Send is settled once the journal can be written.
        finish(report, SendState::Idle);
        return;
    case SendOutcome::BatchNotKnownHere:
        finish(report, SendState::Failed);
        return;
    default:
        // Reported failed: this token and these facts are the form's pending retry.
        if (job) pending_retry_ = PendingRetry{job->token, job->facts(), job->facts_fixed()};
        finish(report, SendState::Failed);
        return;
    }
}

void SendEngine::answer_late() {
    if (!in_flight_) return;
    // The server has not answered in time: the Send completes here, and the worker's insert,
    // idempotent by its token, delivers it whenever it gets through.
    const auto report = completion_->complete(*in_flight_, *journal_, Ending::AtStation, {});
    if (!report) return;  // the worker's answer came first
    // The journal could not record the end, so the worker is asked to settle this token later,
    // told whether it may have been stored.
    if (report->outcome == SendOutcome::JournalError) worker_->settle_later(in_flight_->token, report->may_have_stored);
    ended(*report);
}

std::string SendEngine::make_and_queue_label(const LabelRequest& request) {
    const LabelMade made = make_label(request, options_.label);
    std::cout << "Etiqueta gerada: " << made.path << " (URL no QR: " << request.address << ")" << std::endl;
    if (options_.label.print) {
        // The label file is flushed before its print row is journalled, so a journalled label
        // exists on disk.
        flush_to_disk(made.path);
        long long print_id = 0;
        try {
            // If journalling fails, print_id stays 0: the label still prints but is not tracked.
            print_id = journal_->add_print_job(request.token, made.path);
        } catch (const JournalError& error) {
            std::cerr << error.what() << std::endl;
        }
        print_queue_->add({made.path, printing::print_settings_of(options_.label), print_id});
    }
    return made.path;
}

std::string SendEngine::print_journalled(const JournalEntry& entry) {
    return completion_->label_and_print(weighing_of(entry), entry.token, options_, *journal_);
}

int SendEngine::empty_print_queue() {
    // The dropped ids are marked printed so the next start does not offer them again; a failed
    // mark is only logged.
    const std::vector<long long> dropped = print_queue_->clear();
    try {
        journal_->mark_printed(dropped);
    } catch (const JournalError& error) {
        std::cerr << error.what() << std::endl;
    }
    return static_cast<int>(dropped.size());
}

void SendEngine::settle_unprinted_labels(bool print_now) {
    // The list is emptied in both branches, so unprinted_labels() is empty afterwards and a second
    // call does nothing.
    const auto labels = std::exchange(earlier_unprinted_, {});
    if (!print_now) {
        std::vector<long long> ids;
        for (const UnprintedLabel& label : labels) ids.push_back(label.id);
        // Unlike elsewhere, a JournalError here reaches the caller.
        journal_->mark_printed(ids);
        return;
    }
    for (const UnprintedLabel& label : labels)
        print_queue_->add({label.label_path, printing::print_settings_of(options_.label), label.id});
}

int SendEngine::waiting_count() { return journal_->count(EntryState::Waiting); }

std::vector<JournalEntry> SendEngine::unsent_of_date(const LocalDateTime& date) {
    std::vector<JournalEntry> rows;
    // Waiting rows are collected before refused ones; the sort by seq afterwards puts both into
    // weighing order.
    for (const EntryState state : {EntryState::Waiting, EntryState::Refused})
        for (JournalEntry& entry : journal_->in_state(state))
            if (entry.weighed_at.year == date.year && entry.weighed_at.month == date.month &&
                entry.weighed_at.day == date.day)
                rows.push_back(std::move(entry));
    std::sort(rows.begin(), rows.end(), [](const JournalEntry& a, const JournalEntry& b) { return a.seq < b.seq; });
    return rows;
}

void SendEngine::report_sender_progress() {
    try {
        for (const JournalEntry& entry : journal_->unshown_refusals()) {
            // Each refusal is marked shown before it is emitted, so each is reported once; a
            // journal error stops the rest until the next progress event.
            journal_->set_refusal_shown(entry.token);
            emit row_refused(entry);
        }
        emit waiting_changed(waiting_count());
    } catch (const JournalError& error) {
        std::cerr << error.what() << std::endl;
    }
}

}  // namespace tarnvik::station::send
