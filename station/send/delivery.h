#pragma once

#include "common/db/connection.h"
#include "station/send/journal.h"
#include "station/weighing.h"

namespace tarnvik::station::send {

// What a database failure means for a row on its way to the server, from db::classify.
enum class FailureKind {
    ServerAway,  // lost, refused, timed out, or a node that takes no work: try again later
    Conflict,    // a deadlock or lock wait that outlived its retry: nothing was stored
    Content,     // the server refused the row itself: trying again changes nothing
};
FailureKind failure_kind(const db::DbError& error);

// The weighing a journal entry holds, dated the day it was weighed.
Weighing weighing_of(const JournalEntry& entry);
JournalEntry entry_of(const Weighing& weighing, const std::string& token, EntryState state);

// Looks up every unconfirmed token: a row found makes its entry stored, no row makes it
// failed (the operator's retry still reuses the token). Throws db::DbError when the
// server cannot be asked; entries already resolved stay so.
void resolve_unconfirmed(db::Connection& connection, Journal& journal);

}  // namespace tarnvik::station::send
