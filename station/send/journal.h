#pragma once

#include "common/clock.h"
#include "station/send/send_state.h"
#include "station/weighing.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace tarnvik::station::send {

struct JournalEntry {
    long long seq = 0;  // the order of weighing
    std::string token;
    std::string user;
    std::string batch;
    std::string amount;
    std::string weight;
    LocalDateTime weighed_at;
    EntryState state = EntryState::Storing;
    std::optional<long long> record_id;
    // The operator was told this Send failed (or never saw its end): it is the form's
    // pending retry, and the same weighing sent again reuses its token.
    bool reported_failed = false;
    std::string refusal;         // the server's answer, for a refused row
    bool refusal_shown = false;  // the operator has seen the refusal
    WeighingDetails details;
};

// A label made and not yet handed to the printer.
struct UnprintedLabel {
    long long id = 0;
    std::string token;
    std::string label_path;
};

// The station's journal file, in its data folder: beside its settings in a site folder,
// else in the user's state folder ($XDG_STATE_HOME/tarnvik).
std::filesystem::path default_journal_file();

class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The station's journal of Sends and of labels to print: one SQLite file, written ahead of
// the server and the printer. WAL with synchronous=FULL makes every change durable when its
// call returns, so a Send survives a power cut once it is journalled. One Journal per
// thread; several may share the file. Every change of an entry's state goes through the
// table of allowed changes (send_state.h).
class Journal {
public:
    static constexpr const char* FILE_NAME = "send-journal.sqlite";
    static constexpr int KEEP_STORED_DAYS = 30;

    // Creates the file when missing; throws JournalError. `durable` = false gives a
    // connection whose commits are durable only at the next checkpoint (for marks that may
    // be lost at a power cut without harm: a printed label offered once more).
    explicit Journal(const std::filesystem::path& file, bool durable = true);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::filesystem::path& file() const { return file_; }
    // The connection's PRAGMA synchronous: 2 is FULL.
    int synchronous();

    // Writes a new entry for the token; throws when the token is journalled already.
    void add(const JournalEntry& entry);
    // The start of a Send, in one durable write: a new entry, or the pending retry's entry
    // moved to `entry.state`; every other entry stops being a pending retry.
    void begin_send(const JournalEntry& entry);
    // Moves an entry to `to`, only while it is in one of `from` (another thread may have
    // moved it meanwhile); true when it moved. A change the table refuses is reported and
    // not made.
    bool move(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
              std::optional<long long> record_id = std::nullopt, const std::string& refusal = {});
    // The end of a Send, in one durable write: the move above, whether the operator was told
    // it failed, and the label to print (when not empty) added to the print journal.
    // With `values`, the weight and what the record keeps beside it are written as they
    // were stored (the net weight after the batch's tare, the GS1 serial).
    bool finish(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
                std::optional<long long> record_id, bool reported_failed, const std::string& print_label_path,
                long long* print_id = nullptr, const Weighing* values = nullptr);
    // Marks delivered rows stored, all in one durable write.
    void mark_stored(const std::vector<std::pair<std::string, long long>>& tokens_and_ids, EntryState from);
    void set_refusal_shown(const std::string& token);

    std::optional<JournalEntry> by_token(const std::string& token);
    // The form's pending retry left by an earlier run of the operator: the last entry, if it
    // is marked reported failed.
    std::optional<JournalEntry> pending_retry(const std::string& user);
    // Entries in one state, in the order they were weighed.
    std::vector<JournalEntry> in_state(EntryState state, int limit = -1);
    int count(EntryState state);
    // Refused rows the operator has not been shown yet.
    std::vector<JournalEntry> unshown_refusals();

    // What a program that ended mid-Send left: its storing entries become unconfirmed and,
    // as the operator never saw them end, pending retries.
    int mark_interrupted();
    // Forgets stored entries last changed before `unix_seconds`; returns how many.
    int prune_stored_before(std::int64_t unix_seconds);
    // Seconds since the entry last changed state.
    std::int64_t seconds_unchanged(const std::string& token);

    // Caps the file at `pages` pages for this connection, as a disk that is full would
    // (PRAGMA max_page_count); the cap in force is returned.
    long long limit_pages(long long pages);

    // The print journal: labels queued for the printer.
    long long add_print_job(const std::string& token, const std::string& label_path);
    std::vector<UnprintedLabel> unprinted();
    void mark_printed(const std::vector<long long>& ids);

private:
    void exec(const char* sql);
    void migrate();
    bool move_unchecked(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
                        std::optional<long long> record_id, const std::string& refusal);
    std::vector<JournalEntry> select(const std::string& where, const std::vector<std::string>& texts, int limit);
    template <class Body>
    void in_transaction(Body&& body);

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
};

}  // namespace tarnvik::station::send
