#pragma once

#include "common/clock.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace tarnvik::station::send {

// Where one Send stands. Every Send is journalled before the server is asked, so the
// station knows its outcome whatever happens to the program, the server or the power.
enum class EntryState {
    Pending,      // being stored by the running program
    Unconfirmed,  // the insert may or may not have reached the server: look it up
    Stored,       // the server holds the row (record_id)
    Waiting,      // completed at the station; the background sender delivers it
    Refused,      // the server refused the row for its content; kept, never dropped
    Failed,       // certainly not stored
};

const char* state_name(EntryState state);

struct JournalEntry {
    long long seq = 0;  // the order of weighing
    std::string token;
    std::string user;
    std::string batch;
    std::string amount;
    std::string weight;
    LocalDateTime weighed_at;
    EntryState state = EntryState::Pending;
    std::optional<long long> record_id;
    // The operator was told this Send failed: the same weighing sent again reuses its token.
    bool reported_failed = false;
    std::string refusal;        // the server's answer, for a refused row
    bool refusal_shown = false;  // the operator has seen the refusal
};

// The station's journal file, in its data folder: beside its settings in a site folder,
// else in the user's state folder ($XDG_STATE_HOME/tarnvik).
std::filesystem::path default_journal_file();

class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The station's journal of Sends: one SQLite file, written ahead of the server. WAL with
// synchronous=FULL makes every change durable when its call returns, so a Send survives a
// power cut once it is journalled. One Journal per thread; several may share the file.
class Journal {
public:
    static constexpr const char* FILE_NAME = "send-journal.sqlite";
    static constexpr int KEEP_STORED_DAYS = 30;

    explicit Journal(const std::filesystem::path& file);  // creates the file when missing; throws JournalError
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Writes a new entry for the token; throws when the token is journalled already.
    void add(const JournalEntry& entry);
    // Moves an entry to `to`, only while it is in one of `from` (another thread may have
    // moved it meanwhile); true when it moved.
    bool move(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
              std::optional<long long> record_id = std::nullopt, const std::string& refusal = {});
    // Marks delivered rows stored, all in one durable write.
    void mark_stored(const std::vector<std::pair<std::string, long long>>& tokens_and_ids, EntryState from);
    void set_reported_failed(const std::string& token, bool reported);
    void set_refusal_shown(const std::string& token);

    std::optional<JournalEntry> by_token(const std::string& token);
    // The most recent Send of the station.
    std::optional<JournalEntry> last();
    // Entries in one state, in the order they were weighed.
    std::vector<JournalEntry> in_state(EntryState state, int limit = -1);
    int count(EntryState state);
    // Refused rows the operator has not been shown yet.
    std::vector<JournalEntry> unshown_refusals();

    // What a program that ended mid-Send left: its Pending entries become Unconfirmed, and
    // as the operator never saw them succeed, the same weighing sent again reuses their token.
    int mark_interrupted();
    // Forgets stored entries last changed before `unix_seconds`; returns how many.
    int prune_stored_before(std::int64_t unix_seconds);

private:
    void exec(const char* sql);
    std::vector<JournalEntry> select(const std::string& where, const std::vector<std::string>& texts, int limit);

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
};

}  // namespace tarnvik::station::send
