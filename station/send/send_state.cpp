#include "station/send/send_state.h"

#include <iostream>
#include <iterator>
#include <utility>

namespace tarnvik::station::send {

namespace {

using S = SendState;
using E = EntryState;

constexpr const char* SEND_NAMES[] = {"idle", "reading", "storing", "stored", "waiting", "failed"};
constexpr const char* ENTRY_NAMES[] = {"storing", "unconfirmed", "stored", "waiting", "refused", "failed"};

// Every change of the engine; nothing else happens.
constexpr std::pair<S, S> SEND_CHANGES[] = {
    // A Send starts: a reading first, or straight to the journal; a form that is refused fails at once.
    {S::Idle, S::Reading},    {S::Idle, S::Storing},    {S::Idle, S::Failed},
    // A reading for the entry ends; one for a Send goes on to the journal or fails.
    {S::Reading, S::Idle},    {S::Reading, S::Storing}, {S::Reading, S::Failed},
    // The Send's one completion, or a journal that could not be written.
    {S::Storing, S::Stored},  {S::Storing, S::Waiting}, {S::Storing, S::Failed},
    {S::Storing, S::Idle},
    // The next press from the end of the last.
    {S::Stored, S::Reading},  {S::Stored, S::Storing},  {S::Stored, S::Failed},
    {S::Stored, S::Idle},     {S::Waiting, S::Reading}, {S::Waiting, S::Storing},
    {S::Waiting, S::Failed},  {S::Waiting, S::Idle},    {S::Failed, S::Reading},
    {S::Failed, S::Storing},  {S::Failed, S::Idle},
};

// Every move of a journal entry; nothing else happens.
constexpr std::pair<E, E> ENTRY_CHANGES[] = {
    // The worker's answer, or the station's own after answer_within_ms.
    {E::Storing, E::Stored},     {E::Storing, E::Waiting},    {E::Storing, E::Unconfirmed},
    {E::Storing, E::Failed},
    // Rows that wait are delivered, or refused for their content.
    {E::Waiting, E::Stored},     {E::Waiting, E::Refused},
    // Looked up by token.
    {E::Unconfirmed, E::Stored}, {E::Unconfirmed, E::Failed},
    // The pending retry, sent again under its token.
    {E::Failed, E::Storing},     {E::Failed, E::Waiting},     {E::Unconfirmed, E::Storing},
    {E::Unconfirmed, E::Waiting},
    // A refusal kept for a reason that was not the row's own goes back to waiting once.
    {E::Refused, E::Waiting},
};

template <class State, std::size_t N>
bool in_table(const std::pair<State, State> (&table)[N], State from, State to) {
    if (from == to) return true;  // nothing changes
    for (const auto& [a, b] : table)
        if (a == from && b == to) return true;
    return false;
}

template <class State, std::size_t N>
std::optional<State> named(const char* const (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i]) return static_cast<State>(i);
    return std::nullopt;
}

}  // namespace

const char* state_name(SendState state) { return SEND_NAMES[static_cast<int>(state)]; }
const char* state_name(EntryState state) { return ENTRY_NAMES[static_cast<int>(state)]; }

std::optional<SendState> send_state_named(std::string_view name) { return named<SendState>(SEND_NAMES, name); }

std::optional<EntryState> entry_state_named(std::string_view name) {
    if (name == "pending") return EntryState::Storing;  // journals written before the states had one table
    return named<EntryState>(ENTRY_NAMES, name);
}

bool change_allowed(SendState from, SendState to) { return in_table(SEND_CHANGES, from, to); }
bool change_allowed(EntryState from, EntryState to) { return in_table(ENTRY_CHANGES, from, to); }

void report_refused_change(std::string_view who, SendState from, SendState to) {
    std::cerr << who << ": the change from " << state_name(from) << " to " << state_name(to) << " is not allowed"
              << std::endl;
}

void report_refused_change(std::string_view who, EntryState from, EntryState to) {
    std::cerr << who << ": the change from " << state_name(from) << " to " << state_name(to) << " is not allowed"
              << std::endl;
}

}  // namespace tarnvik::station::send
