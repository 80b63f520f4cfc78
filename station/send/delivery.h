#pragma once

#include "common/db/connection.h"
#include "station/send/journal.h"
#include "station/weighing.h"

#include <string>
#include <vector>

namespace tarnvik::station::send {

// What a database failure means for a row on its way to the server.
enum class FailureKind {
    ServerAway,  // lost, refused, timed out, or a node that takes no work: try again later
    Conflict,    // a deadlock or lock wait that outlived its retry: nothing was stored
    Content,     // the server refused the row's own values: trying again changes nothing
    Server,      // the server refused for a reason of its own (a right, a table, a full disk,
                 // a statement cut short): the row is kept until the cause is mended
};
FailureKind failure_kind(const db::DbError& error);

// Whether a refusal names the row's own values: data too long, an incorrect value, a NULL,
// a foreign key, a check, or the batch not registered ("The batch: '...' isn't found").
bool refusal_is_the_rows_own(unsigned code, const std::string& text = {});

// The weighing a journal entry holds, dated the day it was weighed.
Weighing weighing_of(const JournalEntry& entry);
JournalEntry entry_of(const Weighing& weighing, const std::string& token, EntryState state, bool facts_fixed = true);

// How long an unconfirmed insert that is not found may still be applied by the server that
// took it; after that, not found means not stored.
inline constexpr int UNCONFIRMED_PATIENCE_SECONDS = 120;

// An unconfirmed Send looked up: found stored, or certainly not.
struct Settled {
    JournalEntry entry;
    bool stored = false;
};

// Looks up every unconfirmed token on a server that has applied every earlier commit: a row
// found makes its entry stored; no row makes it failed (and the operator's pending retry)
// once the server that took the insert can no longer apply it. Returns the entries settled.
// Throws db::DbError when the server cannot be asked.
std::vector<Settled> resolve_unconfirmed(db::Connection& connection, Journal& journal);

}  // namespace tarnvik::station::send
