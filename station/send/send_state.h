#pragma once

#include <optional>
#include <string_view>

namespace tarnvik::station::send {

// What the window may do next: the engine's state, the Send in progress or the last one.
//
//        idle ──► reading ──► storing ──► stored | waiting | failed
//          │         └──► idle    └─────► idle (the journal could not be written)
//          └──► failed (a form refused at once)
//
// From stored, waiting or failed the next press starts again.
enum class SendState {
    Idle,     // nothing in progress
    Reading,  // the scale is being read for a Send or for the entry
    Storing,  // journalled; the worker is asking the server
    Stored,   // the last Send is in the database
    Waiting,  // the last Send completed at the station; the worker delivers it
    Failed,   // the last Send was refused or failed
};

// A row's life in the station's journal.
//
//   storing ──► stored
//      │  ├──► waiting ──► stored | refused ──► waiting (a refusal that was not the row's own)
//      │  ├──► unconfirmed ──► stored | failed
//      │  └──► failed
//   failed | unconfirmed ──► storing | waiting (sent again under its token as the pending retry)
//
// A new entry starts as storing, also one completed at the station behind rows that wait: a
// delivery takes it only once its end is written.
enum class EntryState {
    Storing,      // the worker is asking the server
    Unconfirmed,  // the insert may or may not have reached the server: look it up
    Stored,       // the server holds the row
    Waiting,      // completed at the station; the worker delivers it
    Refused,      // the server refused the row for its content; kept, never dropped
    Failed,       // certainly not stored
};

const char* state_name(SendState state);
const char* state_name(EntryState state);
std::optional<SendState> send_state_named(std::string_view name);
std::optional<EntryState> entry_state_named(std::string_view name);

// Whether the engine's table has from → to. Every change of the engine's state goes through it.
bool change_allowed(SendState from, SendState to);
// Whether the journal's table has from → to. Every move of an entry goes through it.
bool change_allowed(EntryState from, EntryState to);

// Writes "<who>: the change from <from> to <to> is not allowed" on standard error, for a
// change that its table refuses.
void report_refused_change(std::string_view who, SendState from, SendState to);
void report_refused_change(std::string_view who, EntryState from, EntryState to);

}  // namespace tarnvik::station::send
