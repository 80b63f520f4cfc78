#include "station/send/send_engine.h"

#include "common/db/schema.h"
#include "common/desktop.h"
#include "common/uuid.h"
#include "station/scale/reading.h"
#include "station/send/background_sender.h"
#include "station/send/delivery.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace tarnvik::station::send {

SendEngine::SendEngine(SendOptions options, ConnectionSource connection, db::ConnectionSettings sender_settings,
                       const std::filesystem::path& journal_file, QObject* parent)
    : QObject(parent), options_(std::move(options)), connection_(std::move(connection)) {
    qRegisterMetaType<SendReport>();
    qRegisterMetaType<JournalEntry>();
    qRegisterMetaType<PrintEvent>();
    journal_ = std::make_unique<Journal>(journal_file);
    // A Send the last run left mid-way may have reached the server: look before anything else.
    journal_->mark_interrupted();
    journal_->prune_stored_before(static_cast<std::int64_t>(std::time(nullptr)) -
                                  std::int64_t{Journal::KEEP_STORED_DAYS} * 24 * 3600);
    try {
        db::Connection& connection = connection_();
        ensure_table(connection);
        resolve_unconfirmed(connection, *journal_);
    } catch (const db::DbError&) {
        // The server is away: the table and what is unconfirmed are seen to at the next Send.
    }

    const QPointer<SendEngine> self(this);
    print_queue_ = std::make_unique<PrintQueue>(PrintQueue::print_through_settings, [self](const PrintEvent& event) {
        QMetaObject::invokeMethod(
            self, [self, event] { if (self) emit self->print_event(event); }, Qt::QueuedConnection);
    });
    sender_ = std::make_unique<BackgroundSender>(journal_file, std::move(sender_settings), [self] {
        QMetaObject::invokeMethod(
            self, [self] { if (self) self->report_sender_progress(); }, Qt::QueuedConnection);
    });
}

SendEngine::~SendEngine() = default;

void SendEngine::set_scale(scale::ScaleReader* reader) {
    if (scale_) disconnect(scale_, nullptr, this, nullptr);
    scale_ = reader;
    if (!scale_) return;
    connect(scale_, &scale::ScaleReader::weight_read, this, &SendEngine::scale_answered);
    connect(scale_, &scale::ScaleReader::reading_failed, this, &SendEngine::scale_failed);
}

void SendEngine::set_printer(PrintQueue::Printer printer) {
    const QPointer<SendEngine> self(this);
    print_queue_ = std::make_unique<PrintQueue>(std::move(printer), [self](const PrintEvent& event) {
        QMetaObject::invokeMethod(
            self, [self, event] { if (self) emit self->print_event(event); }, Qt::QueuedConnection);
    });
}

void SendEngine::set_state(SendState state) {
    if (state_ == state) return;
    state_ = state;
    emit state_changed(state);
}

void SendEngine::ensure_table(db::Connection& connection) {
    if (table_ready_) return;
    create_requests_table(connection);
    table_ready_ = true;
}

std::optional<SendReport> SendEngine::start(const SendForm& form) {
    if (busy()) return SendReport{};
    const bool reads_scale = options_.scale && scale_ && !form.batch.empty() && !form.amount.empty() &&
                             (!options_.typed_weight || form.weight.empty());
    if (reads_scale) {
        reading_for_ = form;
        set_state(SendState::Reading);
        scale_->read_stable_weight();
        return std::nullopt;
    }
    return complete(form, form.weight, form.weight_from_scale);
}

void SendEngine::read_scale() {
    if (busy() || !options_.scale || !scale_) return;
    reading_for_.reset();
    set_state(SendState::Reading);
    scale_->read_stable_weight();
}

void SendEngine::scale_answered(double kilograms) {
    if (state_ != SendState::Reading) return;
    const std::string weight = scale::format_kilograms(kilograms);
    if (const auto form = std::exchange(reading_for_, std::nullopt)) {
        emit weight_read(QString::fromStdString(weight));
        complete(*form, weight, true);
        return;
    }
    set_state(SendState::Idle);
    emit weight_read(QString::fromStdString(weight));
}

void SendEngine::scale_failed(const scale::ScaleFailure& failure) {
    if (state_ != SendState::Reading) return;
    if (std::exchange(reading_for_, std::nullopt)) {
        SendReport report;
        report.outcome = SendOutcome::ScaleFailed;
        report.scale_failure = failure;
        finish(report, SendState::Failed);
        return;
    }
    set_state(SendState::Idle);
    emit reading_failed(failure);
}

SendReport SendEngine::finish(SendReport report, SendState state) {
    set_state(state);
    emit finished(report);
    return report;
}

std::string SendEngine::token_for(const Weighing& weighing) {
    const auto last = journal_->last();
    const bool same = last && last->reported_failed && last->user == weighing.user && last->batch == weighing.batch &&
                      last->amount == weighing.amount && last->weight == weighing.weight;
    if (same && last->state != EntryState::Waiting && last->state != EntryState::Refused) return last->token;
    return make_uuid4();
}

void SendEngine::journal_as(const Weighing& weighing, const std::string& token, EntryState state) {
    if (journal_->by_token(token))
        journal_->move(token, {EntryState::Unconfirmed, EntryState::Failed, EntryState::Stored, EntryState::Pending},
                       state);
    else
        journal_->add(entry_of(weighing, token, state));
    emit journalled(QString::fromStdString(token));
}

SendReport SendEngine::complete(const SendForm& form, const std::string& weight_text, bool weight_from_scale) {
    Weighing weighing{options_.user, form.batch, form.amount, weight_text, clock().now()};
    SendReport report;
    report.batch = weighing.batch;
    if (has_empty_field(weighing)) {
        report.outcome = SendOutcome::EmptyField;
        return finish(report, SendState::Failed);
    }
    // A weight that is not a number would add nothing to every total.
    const auto weight = stored_weight(weighing.weight);
    if (!weight) {
        report.outcome = SendOutcome::WeightInvalid;
        return finish(report, SendState::Failed);
    }
    const auto amount = stored_amount(weighing.amount);
    if (!amount) {
        report.outcome = SendOutcome::AmountInvalid;
        return finish(report, SendState::Failed);
    }
    weighing.weight = *weight;
    weighing.amount = *amount;
    set_state(SendState::Storing);

    const auto fail = [&](const db::DbError& error, bool store_failure) {
        report.outcome = SendOutcome::DatabaseError;
        report.database_error = error.what();
        report.missing_table = db::missing_table(error);
        report.store_failure = store_failure;
        return finish(report, SendState::Failed);
    };
    // Rows that wait go first: a new one joins them, so the server gets them in the order weighed.
    bool at_station = options_.offline && journal_->count(EntryState::Waiting) > 0;
    if (!at_station) {
        db::Connection* connection = nullptr;
        try {
            connection = &connection_();
            ensure_table(*connection);
            if (journal_->count(EntryState::Unconfirmed) > 0) resolve_unconfirmed(*connection, *journal_);
            if (!batch_registered(*connection, weighing.batch)) {
                report.outcome = SendOutcome::BatchNotFound;
                return finish(report, SendState::Failed);
            }
        } catch (const db::DbError& error) {
            if (!(options_.offline && failure_kind(error) == FailureKind::ServerAway)) return fail(error, false);
            at_station = true;
        }
        if (!at_station) {
            try {
                if (const auto description = batch_description(*connection, weighing.batch))
                    emit description_found(QString::fromStdString(*description));
                report.token = token_for(weighing);
                journal_as(weighing, report.token, EntryState::Pending);
                report.record_id = store_weighing(*connection, weighing, report.token);
                journal_->move(report.token, {EntryState::Pending}, EntryState::Stored, report.record_id);
                journal_->set_reported_failed(report.token, false);
            } catch (const db::DbError& error) {
                const FailureKind kind = failure_kind(error);
                if (!(options_.offline && kind == FailureKind::ServerAway)) {
                    if (!report.token.empty()) {
                        journal_->move(report.token, {EntryState::Pending},
                                       kind == FailureKind::Content ? EntryState::Failed : EntryState::Unconfirmed);
                        journal_->set_reported_failed(report.token, true);
                    }
                    return fail(error, true);
                }
                // The insert may have reached the server: the sender's insert finds it by its token.
                if (!report.token.empty()) journal_->move(report.token, {EntryState::Pending}, EntryState::Waiting);
                at_station = true;
            }
        }
    }
    if (at_station) {
        if (report.token.empty()) {
            report.token = token_for(weighing);
            journal_as(weighing, report.token, EntryState::Waiting);
        }
        sender_->wake();
        emit waiting_changed(waiting_count());
        report.outcome = SendOutcome::StoredAtStation;
    } else {
        report.outcome = SendOutcome::Stored;
        emit record_stored(*report.record_id);
    }
    report.clear_weight = weight_from_scale;
    make_label_of(weighing, report);
    return finish(report, at_station ? SendState::StoredAtStation : SendState::Stored);
}

void SendEngine::make_label_of(const Weighing& weighing, SendReport& report) {
    const LabelRequest request = label_request(weighing, report.token, options_.public_url);
    report.address = request.address;
    try {
        report.label_path = make_and_queue_label(request);
    } catch (const std::exception& error) {
        std::cout << "Erro ao gerar etiqueta: " << error.what() << std::endl;
        report.label_error = error.what();
        return;
    }
    if (desktop().is_windows()) {
        try {
            desktop().open_file(std::filesystem::absolute(*report.label_path).string());
        } catch (const std::exception&) {
            // The label is written; a viewer that will not start changes nothing.
        }
    }
}

std::string SendEngine::make_and_queue_label(const LabelRequest& request) {
    const std::string path = make_label(request, options_.label.dpi);
    std::cout << "Etiqueta gerada: " << path << " (URL no QR: " << request.address << ")" << std::endl;
    if (options_.label.print) queue_print(path);
    return path;
}

void SendEngine::queue_print(const std::string& label_path) {
    print_queue_->add({label_path, printing::print_settings_of(options_.label)});
}

int SendEngine::waiting_count() { return journal_->count(EntryState::Waiting); }

std::vector<JournalEntry> SendEngine::unsent_of_date(const LocalDateTime& date) {
    std::vector<JournalEntry> rows;
    for (const EntryState state : {EntryState::Waiting, EntryState::Refused})
        for (JournalEntry& entry : journal_->in_state(state))
            if (entry.weighed_at.year == date.year && entry.weighed_at.month == date.month &&
                entry.weighed_at.day == date.day)
                rows.push_back(std::move(entry));
    std::sort(rows.begin(), rows.end(), [](const JournalEntry& a, const JournalEntry& b) { return a.seq < b.seq; });
    return rows;
}

void SendEngine::report_sender_progress() {
    for (const JournalEntry& entry : journal_->unshown_refusals()) {
        journal_->set_refusal_shown(entry.token);
        emit row_refused(entry);
    }
    emit waiting_changed(waiting_count());
}

}  // namespace tarnvik::station::send
