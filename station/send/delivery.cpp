#include "station/send/delivery.h"

#include <errmsg.h>
#include <mysqld_error.h>

namespace tarnvik::station::send {

namespace {

// A node that is joining, has lost its quorum, is shutting down or is read-only answers
// with these; another node or a later try may take the row.
constexpr unsigned ER_NODE_NOT_READY = 1047;   // WSREP has not yet prepared node for application use
constexpr unsigned ER_SERVER_SHUTDOWN_ = 1053;
constexpr unsigned ER_READ_ONLY = 1290;
constexpr unsigned ER_CONNECTION_GONE = 1927;  // connection was killed

}  // namespace

FailureKind failure_kind(const db::DbError& error) {
    if (error.is_connection_loss()) return FailureKind::ServerAway;
    const unsigned code = error.code();
    // Every client-side error (2000-2999) means no answer came from a server.
    if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) return FailureKind::ServerAway;
    switch (code) {
    case ER_NODE_NOT_READY:
    case ER_SERVER_SHUTDOWN_:
    case ER_READ_ONLY:
    case ER_CONNECTION_GONE:
    case ER_CON_COUNT_ERROR:
    case ER_TOO_MANY_USER_CONNECTIONS:
        return FailureKind::ServerAway;
    case ER_LOCK_DEADLOCK:
    case ER_LOCK_WAIT_TIMEOUT:
        return FailureKind::Conflict;
    default:
        return FailureKind::Content;
    }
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
