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
    // The batch's facts (number as registered, tare, GTIN, serial, best-before) are decided:
    // false only while the worker has yet to look a batch up that the station did not know.
    bool facts_fixed = true;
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

// Another station holds the journal.
class JournalInUse : public JournalError {
public:
    using JournalError::JournalError;
};

// One station per journal: held for the program's life on a lock file beside the journal, and
// let go by the system however the program ends. Throws JournalInUse when another holds it,
// JournalError when the lock file cannot be made.
class JournalLock {
public:
    explicit JournalLock(const std::filesystem::path& journal_file);
    ~JournalLock();
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

private:
    int file_ = -1;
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
    // Writes the facts the worker decided for an entry the station could not decide them for.
    void set_facts(const std::string& token, const Weighing& facts);
    // The start of a Send, in one durable write: a new entry, or the pending retry's entry
    // moved to `entry.state`; every other entry stops being a pending retry.
    void begin_send(const JournalEntry& entry);
    // Moves an entry to `to`, only while it is in one of `from` (another thread may have
    // moved it meanwhile); true when it moved. A change the table refuses is reported and
    // not made.
    [[nodiscard]] bool move(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
                            std::optional<long long> record_id = std::nullopt, const std::string& refusal = {});
    // The end of a Send, in one durable write: the move above, whether the operator was told
    // it failed, and the label to print (when not empty) added to the print journal.
    // With `facts`, the Send's facts are written too (the same ones, or the first time for
    // an entry whose facts were not fixed yet).
    [[nodiscard]] bool finish(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
                              std::optional<long long> record_id, bool reported_failed,
                              const std::string& print_label_path, long long* print_id = nullptr,
                              const Weighing* facts = nullptr);
    // Marks delivered rows stored, all in one durable write.
    void mark_stored(const std::vector<std::pair<std::string, long long>>& tokens_and_ids, EntryState from);
    void set_refusal_shown(const std::string& token);

    std::optional<JournalEntry> by_token(const std::string& token);
    // The form's pending retry left by an earlier run of the operator: the last entry, if it
    // failed and the operator was told so. One whose fate is unknown is looked up first.
    std::optional<JournalEntry> pending_retry(const std::string& user);
    // Entries in one state, in the order they were weighed.
    std::vector<JournalEntry> in_state(EntryState state, int limit = -1);
    int count(EntryState state);
    // Refused rows the operator has not been shown yet.
    std::vector<JournalEntry> unshown_refusals();

    // What a program that ended mid-Send left: its storing entries become unconfirmed, to be
    // looked up before anything else.
    int mark_interrupted();
    // Forgets stored entries last changed before `unix_seconds`; returns how many.
    int prune_stored_before(std::int64_t unix_seconds);
    // Seconds since the entry last changed state.
    std::int64_t seconds_unchanged(const std::string& token);

    // Caps the file at `pages` pages for this connection, as a disk that is full would
    // (PRAGMA max_page_count); the cap in force is returned.
    long long limit_pages(long long pages);

    // The station's copy of the batch register, for Sends the server does not answer in time.
    void replace_register(const std::vector<BatchProduct>& batches);
    void keep_batch(const BatchProduct& batch);
    void forget_batch(const std::string& number);
    // The batch as the copy registers it: the number as typed, else as the server's collation
    // would match it (ASCII case and trailing blanks aside).
    std::optional<BatchProduct> registered_batch(const std::string& typed);

    // The print journal: labels queued for the printer.
    long long add_print_job(const std::string& token, const std::string& label_path);
    std::vector<UnprintedLabel> unprinted();
    void mark_printed(const std::vector<long long>& ids);

private:
    void exec(const char* sql);
    void migrate();
    bool move_unchecked(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
                        std::optional<long long> record_id, const std::string& refusal);
    void write_facts(const std::string& token, const Weighing& facts);
    void write_batch(const BatchProduct& batch);
    std::vector<JournalEntry> select(const std::string& where, const std::vector<std::string>& texts, int limit);
    template <class Body>
    void in_transaction(Body&& body);

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
};

}  // namespace tarnvik::station::send
