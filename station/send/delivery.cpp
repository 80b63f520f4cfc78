#include "station/send/delivery.h"

namespace tarnvik::station::send {

FailureKind failure_kind(const db::DbError& error) {
    switch (db::classify(error)) {
    case db::ErrorKind::ConnectionLost:
    case db::ErrorKind::NodeUnusable:
        return FailureKind::ServerAway;
    case db::ErrorKind::Conflict:
        return FailureKind::Conflict;
    case db::ErrorKind::Refused:
        break;
    }
    return FailureKind::Content;
}

Weighing weighing_of(const JournalEntry& entry) {
    return {entry.user, entry.batch, entry.amount, entry.weight, entry.weighed_at};
}

JournalEntry entry_of(const Weighing& weighing, const std::string& token, EntryState state) {
    JournalEntry entry;
    entry.token = token;
    entry.user = weighing.user;
    entry.batch = weighing.batch;
    entry.amount = weighing.amount;
    entry.weight = weighing.weight;
    entry.weighed_at = weighing.today;
    entry.state = state;
    return entry;
}

void resolve_unconfirmed(db::Connection& connection, Journal& journal) {
    for (const JournalEntry& entry : journal.in_state(EntryState::Unconfirmed)) {
        const auto found = connection.execute("SELECT id FROM requests WHERE qr_token = ?", {entry.token}).rows;
        if (found.empty())
            journal.move(entry.token, {EntryState::Unconfirmed}, EntryState::Failed);
        else
            journal.move(entry.token, {EntryState::Unconfirmed}, EntryState::Stored, found.front()[0].integer());
    }
}

}  // namespace tarnvik::station::send
