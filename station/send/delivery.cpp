/*
 * Shared rules for moving journal rows to the server: sorting a database failure by what it means
 * for the row, converting between journal entries and weighings, and settling inserts whose commit
 * was never confirmed.
 */
#include "station/send/delivery.h"

#include <mysqld_error.h>

namespace tarnvik::station::send {

namespace {

// Codes a server gives for the values of a row itself.
constexpr unsigned ROWS_OWN_CODES[] = {
    ER_DATA_TOO_LONG,                 // 1406
    ER_TRUNCATED_WRONG_VALUE_FOR_FIELD,  // 1366
    WARN_DATA_TRUNCATED,              // 1265
    ER_BAD_NULL_ERROR,                // 1048
    ER_NO_REFERENCED_ROW_2,           // 1452
    4025,                             // CONSTRAINT ... failed
};

}  // namespace

bool refusal_is_the_rows_own(unsigned code, const std::string& text) {
    for (const unsigned own : ROWS_OWN_CODES)
        if (code == own) return true;
    // rfind at position 0 is a prefix test. Code 0 with text starting "The batch: '" counts as the
    // row's own, as deliver_one_by_one writes it.
    return code == 0 && text.rfind("The batch: '", 0) == 0;
}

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
    // Only the code is passed, so the batch-text prefix cannot match here. A listed code gives
    // Content, and any other refusal gives Server.
    return refusal_is_the_rows_own(error.code()) ? FailureKind::Content : FailureKind::Server;
}

Weighing weighing_of(const JournalEntry& entry) {
    return {entry.user, entry.batch, entry.amount, entry.weight, entry.weighed_at, entry.details};
}

JournalEntry entry_of(const Weighing& weighing, const std::string& token, EntryState state, bool facts_fixed) {
    JournalEntry entry;
    entry.token = token;
    entry.user = weighing.user;
    entry.batch = weighing.batch;
    entry.amount = weighing.amount;
    entry.weight = weighing.weight;
    entry.weighed_at = weighing.today;
    entry.state = state;
    entry.details = weighing.details;
    entry.facts_fixed = facts_fixed;
    return entry;
}

// An entry found on the server moves to Stored. One not found stays Unconfirmed until it has been
// unchanged for UNCONFIRMED_PATIENCE_SECONDS: not found after 90 s it is left, after 130 s it
// fails with reported_failed set.
std::vector<Settled> resolve_unconfirmed(db::Connection& connection, Journal& journal) {
    std::vector<Settled> settled;
    for (JournalEntry& entry : journal.in_state(EntryState::Unconfirmed)) {
        if (const auto id = stored_id(connection, entry.token)) {
            // A failed move means the entry left Unconfirmed meanwhile, so it is skipped rather
            // than reported.
            if (!journal.move(entry.token, {EntryState::Unconfirmed}, EntryState::Stored, *id)) continue;
            entry.state = EntryState::Stored;
            entry.record_id = id;
            settled.push_back({std::move(entry), true});
        } else if (journal.seconds_unchanged(entry.token) >= UNCONFIRMED_PATIENCE_SECONDS) {
            if (!journal.finish(entry.token, {EntryState::Unconfirmed}, EntryState::Failed, std::nullopt, true, {}))
                continue;
            entry.state = EntryState::Failed;
            entry.reported_failed = true;
            settled.push_back({std::move(entry), false});
        }
    }
    return settled;
}

}  // namespace tarnvik::station::send
