#pragma once

#include <optional>
#include <string_view>

namespace tarnvik::station::send {

// Where a Send stands: the engine's state (the Send in progress, or the last one) and the
// state of its entry in the station's journal use these same names.
//
//        idle ──► reading ──► storing ──► stored
//          │                    │  ├────► waiting ──► stored | refused
//          └──────► failed ◄────┘  ├────► unconfirmed ──► stored | failed
//                                  └────► failed
//
// A Send sent again with the token of its pending retry goes from failed, unconfirmed or
// stored back to storing (or to waiting behind rows that wait).
enum class SendState {
    Idle,         // no Send in progress (engine only)
    Reading,      // the scale is being read for a Send or for the entry (engine only)
    Storing,      // journalled; the worker is asking the server
    Unconfirmed,  // the insert may or may not have reached the server: look it up
    Stored,       // the server holds the row
    Waiting,      // completed at the station; the worker delivers it
    Refused,      // the server refused the row for its content; kept, never dropped
    Failed,       // certainly not stored
};

// The journal's entries have the same states; the engine-only ones never reach the file.
using EntryState = SendState;

const char* state_name(SendState state);
std::optional<SendState> state_named(std::string_view name);

// Whether the table of allowed changes has from → to. Every change of the engine's state
// and of a journal entry's goes through it.
bool change_allowed(SendState from, SendState to);

// Writes "<who>: the change from <from> to <to> is not allowed" on standard error, for a
// change that the table refuses.
void report_refused_change(std::string_view who, SendState from, SendState to);

}  // namespace tarnvik::station::send
