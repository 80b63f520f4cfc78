#include "station/send/send_state.h"

#include <iostream>
#include <iterator>
#include <utility>

namespace tarnvik::station::send {

namespace {

using S = SendState;

constexpr const char* NAMES[] = {"idle",   "reading", "storing", "unconfirmed",
                                 "stored", "waiting", "refused", "failed"};

// Every change a Send or a journal entry may make; nothing else happens.
constexpr std::pair<S, S> ALLOWED_CHANGES[] = {
    // A Send starts: a reading first, or straight to the journal; a form that is refused fails at once.
    {S::Idle, S::Reading},        {S::Idle, S::Storing},        {S::Idle, S::Waiting},
    {S::Idle, S::Failed},         {S::Reading, S::Idle},        {S::Reading, S::Storing},
    {S::Reading, S::Waiting},     {S::Reading, S::Failed},
    // The worker's answer, or the station's own after answer_within_ms.
    {S::Storing, S::Stored},      {S::Storing, S::Waiting},     {S::Storing, S::Unconfirmed},
    {S::Storing, S::Failed},
    // Rows that wait are delivered or refused for their content.
    {S::Waiting, S::Stored},      {S::Waiting, S::Refused},
    // Looked up by token.
    {S::Unconfirmed, S::Stored},  {S::Unconfirmed, S::Failed},
    // The next Send from the end of the last (the engine), or a pending retry under its token
    // (an entry); a refusal kept for a reason that was not the row's own goes back to waiting once.
    {S::Stored, S::Idle},         {S::Stored, S::Reading},      {S::Stored, S::Storing},
    {S::Stored, S::Waiting},      {S::Stored, S::Failed},       {S::Waiting, S::Idle},
    {S::Waiting, S::Reading},     {S::Waiting, S::Storing},     {S::Waiting, S::Failed},
    {S::Failed, S::Idle},         {S::Failed, S::Reading},      {S::Failed, S::Storing},
    {S::Failed, S::Waiting},      {S::Unconfirmed, S::Idle},
    {S::Unconfirmed, S::Reading}, {S::Unconfirmed, S::Storing}, {S::Unconfirmed, S::Waiting},
    {S::Refused, S::Waiting},
};

}  // namespace

const char* state_name(SendState state) { return NAMES[static_cast<int>(state)]; }

std::optional<SendState> state_named(std::string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(NAMES)); ++i)
        if (name == NAMES[i]) return static_cast<SendState>(i);
    if (name == "pending") return SendState::Storing;  // journals written before the states had one table
    return std::nullopt;
}

bool change_allowed(SendState from, SendState to) {
    if (from == to) return true;  // nothing changes
    for (const auto& [a, b] : ALLOWED_CHANGES)
        if (a == from && b == to) return true;
    return false;
}

void report_refused_change(std::string_view who, SendState from, SendState to) {
    std::cerr << who << ": the change from " << state_name(from) << " to " << state_name(to) << " is not allowed"
              << std::endl;
}

}  // namespace tarnvik::station::send
