/*
 * Keeps a SQLite file of Sends, labels to print and a local copy of the batch register, plus a
 * lock file that lets one process hold it at a time. The Journal constructor opens the file, sets
 * WAL and the sync level, creates tables and indexes, then runs migrate, which adds missing
 * columns and puts wrongly refused rows back to waiting. Every state change passes through move,
 * which checks change_allowed before move_unchecked runs a conditional UPDATE. begin_send, finish,
 * mark_stored and mark_interrupted wrap their moves and extra writes in in_transaction so each
 * lands as one commit. Statement turns any failing sqlite call into a JournalError.
 */
#include "station/send/journal.h"

#include "common/paths.h"
#include "station/send/delivery.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarnvik::station::send {

namespace {

// A name entry_state_named does not recognise maps to Unconfirmed, so reading a row never fails on
// its state column.
EntryState state_from(const std::string& name) {
    // An unknown state is looked up rather than trusted.
    return entry_state_named(name).value_or(EntryState::Unconfirmed);
}

std::string date_time_text(const LocalDateTime& t) {
    char text[32];
    // The 32-byte buffer holds the 19 characters of an ordinary value with room to spare, and
    // snprintf truncates rather than overrun when a field is wider than its width.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

LocalDateTime date_time_of(const std::string& text) {
    LocalDateTime t;
    // Reads back the text date_time_text writes; fields the text does not supply keep the values
    // `t` starts with.
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second);
    return t;
}

// Wall-clock Unix seconds, written to changed_at and queued_at and compared by prune_stored_before
// and seconds_unchanged.
std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// One prepared statement, finalized however the call ends.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        // The length -1 makes sqlite read the SQL up to its terminating NUL; a prepare error
        // throws from the constructor with sqlite's message.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) fail();
    }
    // Runs on every exit path, including exceptions thrown by bind or step, and sqlite3_finalize
    // on a null statement does nothing.
    ~Statement() { sqlite3_finalize(statement_); }
    // Copies are deleted because two owners would finalize the same handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes sqlite copy the bytes at once, so temporaries such as
        // date_time_text(...) may die before step(). Indexes start at 1, and returning *this lets
        // binds chain.
        if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
            fail();
        return *this;
    }
    Statement& bind(int index, std::int64_t number) {
        if (sqlite3_bind_int64(statement_, index, number) != SQLITE_OK) fail();
        return *this;
    }
    Statement& bind_null(int index) {
        if (sqlite3_bind_null(statement_, index) != SQLITE_OK) fail();
        return *this;
    }
    // True while a row is there to read.
    bool step() {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        // Any other result throws: SQLITE_BUSY after the busy timeout, a constraint such as a
        // second row with the same token, or a full file.
        fail();
    }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        // sqlite3_column_bytes is asked after sqlite3_column_text so the length is that of the
        // converted text; a NULL column reads as an empty string.
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }
    // A NULL column reads as 0, so callers test is_null first where NULL means something, as with
    // record_id.
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

private:
    // The message is the connection's most recent error, taken when the failing call has just
    // returned.
    [[noreturn]] void fail() const { throw JournalError(std::string("The station's journal: ") + sqlite3_errmsg(db_)); }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// The order here fixes the indexes select reads: 0 is seq, 7 state, 8 record_id, 21 facts_fixed.
constexpr const char* COLUMNS =
    "seq, token, user, batch, amount, weight, weighed_at, state, record_id, reported_failed, refusal, refusal_shown, "
    "gross_weight, tare, source, scale_port, scale_protocol, gtin, serial, best_before, product_name, facts_fixed";

// Columns added to journals written before the station kept where a weight came from.
constexpr std::pair<const char*, const char*> ADDED_COLUMNS[] = {
    {"gross_weight", "TEXT NOT NULL DEFAULT ''"}, {"tare", "TEXT NOT NULL DEFAULT '0'"},
    {"source", "TEXT NOT NULL DEFAULT 'typed'"},  {"scale_port", "TEXT NOT NULL DEFAULT ''"},
    {"scale_protocol", "TEXT NOT NULL DEFAULT ''"}, {"gtin", "TEXT NOT NULL DEFAULT ''"},
    {"serial", "TEXT NOT NULL DEFAULT ''"},       {"best_before", "TEXT NOT NULL DEFAULT ''"},
    {"product_name", "TEXT NOT NULL DEFAULT ''"},
    // Entries of earlier versions are stored and labelled with the values they hold.
    {"facts_fixed", "INTEGER NOT NULL DEFAULT 1"},
};

constexpr int JOURNAL_VERSION = 3;

// The error code a refusal text begins with ("1406 (22001): Data too long ..."); 0 for none.
unsigned code_of(const std::string& refusal) {
    unsigned code = 0;
    for (const char c : refusal) {
        // Worked example: "1406 (22001): ..." gives 1, 14, 140, 1406 and stops at the blank; a
        // text beginning with a non-digit gives 0.
        if (c < '0' || c > '9') break;
        code = code * 10 + static_cast<unsigned>(c - '0');
    }
    return code;
}

}  // namespace

std::filesystem::path default_journal_file() { return data_folder() / Journal::FILE_NAME; }

JournalLock::JournalLock(const std::filesystem::path& journal_file) {
    const std::string lock_file = journal_file.string() + ".lock";
    // O_CREAT makes the lock file on first use, and O_CLOEXEC keeps the descriptor, and with it
    // the lock, out of programs this process executes.
    file_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file_ < 0)
        throw JournalError("The station's journal lock " + lock_file + " cannot be made: " + std::strerror(errno));
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking startup.
    if (::flock(file_, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(file_);
        if (error == EWOULDBLOCK) throw JournalInUse("The station is already running with this journal.");
        throw JournalError("The station's journal lock " + lock_file + " cannot be taken: " + std::strerror(error));
    }
}

// Closing the descriptor lets the flock go; the lock file itself stays on disk.
JournalLock::~JournalLock() { ::close(file_); }

Journal::Journal(const std::filesystem::path& file, bool durable) : file_(file) {
    // FULLMUTEX serialises calls on this connection from several threads.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // sqlite normally returns a handle carrying the error even when opening fails; db_ is null
        // only when it could not be allocated, and sqlite3_close accepts null.
        const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw JournalError("The station's journal " + file.string() + " cannot be opened: " + reason);
    }
    // The destructor does not run for a constructor that throws, so the handle is closed here
    // before the error is rethrown with the file's path.
    try {
        // Writers wait for each other a moment, never as long as a Send may take.
        sqlite3_busy_timeout(db_, 2000);
        // In WAL mode readers on other connections to the same file are not blocked by a writer.
        exec("PRAGMA journal_mode=WAL");
        // With WAL, NORMAL may lose the last commits at a power cut; a journalled Send must not be lost.
        exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        // IF NOT EXISTS leaves an existing table as it is; the later columns are absent here
        // because migrate adds them to new and old files alike. The UNIQUE token makes add throw
        // on a duplicate.
        exec("CREATE TABLE IF NOT EXISTS sends ("
             "seq INTEGER PRIMARY KEY AUTOINCREMENT, "
             "token TEXT NOT NULL UNIQUE, "
             "user TEXT NOT NULL, batch TEXT NOT NULL, amount TEXT NOT NULL, weight TEXT NOT NULL, "
             "weighed_at TEXT NOT NULL, "
             "state TEXT NOT NULL, "
             "record_id INTEGER, "
             "reported_failed INTEGER NOT NULL DEFAULT 0, "
             "refusal TEXT NOT NULL DEFAULT '', "
             "refusal_shown INTEGER NOT NULL DEFAULT 0, "
             "changed_at INTEGER NOT NULL)");
        // Serves the `state = ? ORDER BY seq` queries of in_state, count and unshown_refusals.
        exec("CREATE INDEX IF NOT EXISTS sends_state ON sends (state, seq)");
        // Each Send clears the pending retry of the others: only those few rows are looked at.
        exec("CREATE INDEX IF NOT EXISTS sends_retry ON sends (reported_failed) WHERE reported_failed = 1");
        // Rows with printed = 0 are what unprinted lists; mark_printed deletes rows by id.
        exec("CREATE TABLE IF NOT EXISTS print_jobs ("
             "id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "token TEXT NOT NULL, label_path TEXT NOT NULL, "
             "printed INTEGER NOT NULL DEFAULT 0, "
             "queued_at INTEGER NOT NULL)");
        // number is the primary key, so write_batch's INSERT OR REPLACE overwrites a batch in
        // place.
        exec("CREATE TABLE IF NOT EXISTS batches ("
             "number TEXT NOT NULL PRIMARY KEY, description TEXT, gtin TEXT NOT NULL DEFAULT '', "
             "tare TEXT NOT NULL DEFAULT '0', shelf_life_days INTEGER)");
        // migrate reads table_info(sends), so it must follow the CREATE TABLE.
        migrate();
    } catch (const JournalError& error) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw JournalError("The station's journal " + file.string() + " cannot be used: " + error.what());
    }
}

Journal::~Journal() { sqlite3_close(db_); }

// sqlite3_exec runs every statement in the string; its message is allocated by sqlite, freed with
// sqlite3_free, and replaced by sqlite3_errmsg when absent.
void Journal::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string reason = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw JournalError("The station's journal: " + reason);
    }
}

template <class Body>
void Journal::in_transaction(Body&& body) {
    // IMMEDIATE takes the write lock at BEGIN, so a competing writer waits or fails here rather
    // than after reads inside the body. A body must not call another in_transaction method, since
    // BEGIN inside an open transaction fails; that is why finish calls write_facts and not
    // set_facts.
    exec("BEGIN IMMEDIATE");
    try {
        body();
        exec("COMMIT");
    } catch (...) {
        // ROLLBACK's result is ignored so the exception that ended the body is the one that
        // propagates.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void Journal::migrate() {
    Statement version(db_, "PRAGMA user_version");
    version.step();
    if (version.integer(0) >= JOURNAL_VERSION) return;
    in_transaction([&] {
        std::vector<std::string> present;
        // Column 1 of table_info is the column's name.
        Statement columns(db_, "PRAGMA table_info(sends)");
        while (columns.step()) present.push_back(columns.text(1));
        for (const auto& [column, type] : ADDED_COLUMNS)
            if (std::find(present.begin(), present.end(), column) == present.end())
                exec(("ALTER TABLE sends ADD COLUMN " + std::string(column) + " " + type).c_str());
        // Earlier runs refused rows for good for reasons that were not the rows' own (a right
        // missing, a full disk, a statement cut short): those go back to waiting, once.
        std::vector<std::string> again;
        // Tokens are gathered first, so the moves run only once this SELECT has finished stepping.
        Statement refused(db_, "SELECT token, refusal FROM sends WHERE state = 'refused'");
        while (refused.step())
            if (!refusal_is_the_rows_own(code_of(refused.text(1)), refused.text(1))) again.push_back(refused.text(0));
        // Any row that cannot move back aborts the whole migration; the rollback leaves
        // user_version unchanged, so the next open tries again.
        for (const std::string& token : again)
            if (!move(token, {EntryState::Refused}, EntryState::Waiting))
                throw JournalError("The station's journal: the refused row " + token + " cannot wait again");
        // Stamped inside the same transaction, so the version never says migrated when the columns
        // or rows are not.
        exec(("PRAGMA user_version = " + std::to_string(JOURNAL_VERSION)).c_str());
    });
}

int Journal::synchronous() {
    Statement query(db_, "PRAGMA synchronous");
    query.step();
    return static_cast<int>(query.integer(0));
}

// A token already in the table breaks the UNIQUE constraint and step throws; changed_at is always
// the time of the call.
void Journal::add(const JournalEntry& entry) {
    Statement insert(db_,
                     "INSERT INTO sends (token, user, batch, amount, weight, weighed_at, state, record_id, "
                     "reported_failed, refusal, refusal_shown, changed_at, gross_weight, tare, source, scale_port, "
                     "scale_protocol, gtin, serial, best_before, product_name, facts_fixed) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, entry.token).bind(2, entry.user).bind(3, entry.batch).bind(4, entry.amount).bind(5, entry.weight);
    insert.bind(6, date_time_text(entry.weighed_at)).bind(7, std::string(state_name(entry.state)));
    // An empty record_id stores NULL, which select turns back into an empty optional.
    if (entry.record_id)
        insert.bind(8, static_cast<std::int64_t>(*entry.record_id));
    else
        insert.bind_null(8);
    insert.bind(9, std::int64_t{entry.reported_failed}).bind(10, entry.refusal);
    insert.bind(11, std::int64_t{entry.refusal_shown}).bind(12, now_seconds());
    const WeighingDetails& d = entry.details;
    insert.bind(13, d.gross_weight).bind(14, d.tare).bind(15, d.source).bind(16, d.scale_port);
    insert.bind(17, d.scale_protocol).bind(18, d.gtin).bind(19, d.serial).bind(20, d.best_before);
    insert.bind(21, d.product_name).bind(22, std::int64_t{entry.facts_fixed});
    insert.step();
}

void Journal::set_facts(const std::string& token, const Weighing& facts) {
    in_transaction([&] { write_facts(token, facts); });
}

// Has no transaction of its own, so it runs inside a caller's; an unknown token updates nothing
// and raises nothing. Writing facts always sets facts_fixed to 1.
void Journal::write_facts(const std::string& token, const Weighing& facts) {
    const WeighingDetails& d = facts.details;
    Statement write(db_, "UPDATE sends SET batch = ?, weight = ?, gross_weight = ?, tare = ?, source = ?, "
                         "scale_port = ?, scale_protocol = ?, gtin = ?, serial = ?, best_before = ?, product_name = ?, "
                         "facts_fixed = 1 WHERE token = ?");
    write.bind(1, facts.batch).bind(2, facts.weight).bind(3, d.gross_weight).bind(4, d.tare).bind(5, d.source);
    write.bind(6, d.scale_port).bind(7, d.scale_protocol).bind(8, d.gtin).bind(9, d.serial);
    write.bind(10, d.best_before).bind(11, d.product_name).bind(12, token);
    write.step();
}

void Journal::begin_send(const JournalEntry& entry) {
    in_transaction([&] {
        // Done first and in the same transaction, so at most the entry being sent is left as a
        // pending retry.
        Statement others(db_, "UPDATE sends SET reported_failed = 0 WHERE reported_failed = 1 AND token <> ?");
        others.bind(1, entry.token);
        others.step();
        if (const auto retry = by_token(entry.token)) {
            // Passing the state just read as `from` makes the move fail if another thread changed
            // the row meanwhile, and the throw rolls back the clearing above too.
            if (!move(entry.token, {retry->state}, entry.state))
                throw JournalError("The station's journal: the retry of " + entry.token + " cannot start from " +
                                   state_name(retry->state));
            Statement update(db_, "UPDATE sends SET reported_failed = 0 WHERE token = ?");
            update.bind(1, entry.token);
            update.step();
        } else {
            add(entry);
        }
    });
}

bool Journal::move_unchecked(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
                             std::optional<long long> record_id, const std::string& refusal) {
    std::string states;
    // Quotes each state name and joins them with ", ", e.g. two states give 'a', 'b'; the names
    // come from state_name, not from callers' text.
    for (const EntryState state : from) states += std::string(states.empty() ? "'" : ", '") + state_name(state) + "'";
    // COALESCE keeps the stored record_id when none is given; refusal is always overwritten, so a
    // move without one clears it.
    Statement update(db_, "UPDATE sends SET state = ?, record_id = COALESCE(?, record_id), refusal = ?, "
                          "changed_at = ? WHERE token = ? AND state IN (" + states + ")");
    update.bind(1, std::string(state_name(to)));
    if (record_id)
        update.bind(2, static_cast<std::int64_t>(*record_id));
    else
        update.bind_null(2);
    update.bind(3, refusal).bind(4, now_seconds()).bind(5, token);
    update.step();
    // Zero changed rows means the token is missing or the row is in none of the `from` states.
    return sqlite3_changes(db_) > 0;
}

bool Journal::move(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
                   std::optional<long long> record_id, const std::string& refusal) {
    // One disallowed pair refuses the whole move, even when the row sits in another `from` state
    // that would be allowed.
    for (const EntryState state : from)
        if (!change_allowed(state, to)) {
            report_refused_change("The station's journal", state, to);
            return false;
        }
    return move_unchecked(token, from, to, record_id, refusal);
}

bool Journal::finish(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
                     std::optional<long long> record_id, bool reported_failed, const std::string& print_label_path,
                     long long* print_id, const Weighing* facts) {
    bool moved = false;
    in_transaction([&] {
        moved = move(token, from, to, record_id);
        // When the row did not move nothing else is written and the empty transaction commits.
        if (!moved) return;
        Statement update(db_, "UPDATE sends SET reported_failed = ? WHERE token = ?");
        update.bind(1, std::int64_t{reported_failed}).bind(2, token);
        update.step();
        if (facts) write_facts(token, *facts);
        // print_id is set only when a label was queued and the caller passed somewhere to put its
        // id.
        if (!print_label_path.empty()) {
            const long long id = add_print_job(token, print_label_path);
            if (print_id) *print_id = id;
        }
    });
    return moved;
}

void Journal::mark_stored(const std::vector<std::pair<std::string, long long>>& tokens_and_ids, EntryState from) {
    // One row no longer in `from` throws and rolls back every row of the call.
    in_transaction([&] {
        for (const auto& [token, id] : tokens_and_ids)
            if (!move(token, {from}, EntryState::Stored, id))
                throw JournalError("The station's journal: the row " + token + " is no longer " + state_name(from));
    });
}

// A single statement, committed on its own.
void Journal::set_refusal_shown(const std::string& token) {
    Statement update(db_, "UPDATE sends SET refusal_shown = 1 WHERE token = ?");
    update.bind(1, token);
    update.step();
}

std::vector<JournalEntry> Journal::select(const std::string& where, const std::vector<std::string>& texts,
                                          int limit) {
    // `where` is pasted into the SQL, and texts bind to its placeholders in order from 1; a
    // negative limit adds no LIMIT clause.
    Statement query(db_, std::string("SELECT ") + COLUMNS + " FROM sends WHERE " + where +
                             (limit >= 0 ? " LIMIT " + std::to_string(limit) : std::string()));
    for (std::size_t i = 0; i < texts.size(); ++i) query.bind(static_cast<int>(i + 1), texts[i]);
    std::vector<JournalEntry> entries;
    while (query.step()) {
        JournalEntry entry;
        entry.seq = query.integer(0);
        entry.token = query.text(1);
        entry.user = query.text(2);
        entry.batch = query.text(3);
        entry.amount = query.text(4);
        entry.weight = query.text(5);
        entry.weighed_at = date_time_of(query.text(6));
        entry.state = state_from(query.text(7));
        if (!query.is_null(8)) entry.record_id = query.integer(8);
        entry.reported_failed = query.integer(9) != 0;
        entry.refusal = query.text(10);
        entry.refusal_shown = query.integer(11) != 0;
        WeighingDetails& d = entry.details;
        d.gross_weight = query.text(12);
        d.tare = query.text(13);
        d.source = query.text(14);
        d.scale_port = query.text(15);
        d.scale_protocol = query.text(16);
        d.gtin = query.text(17);
        d.serial = query.text(18);
        d.best_before = query.text(19);
        d.product_name = query.text(20);
        entry.facts_fixed = query.integer(21) != 0;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<JournalEntry> Journal::by_token(const std::string& token) {
    // Tokens are unique, so LIMIT 1 loses nothing.
    auto found = select("token = ?", {token}, 1);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::optional<JournalEntry> Journal::pending_retry(const std::string& user) {
    // The `1` is an always-true WHERE; only the highest seq is looked at, so a failed entry behind
    // a newer one is never returned.
    auto found = select("1 ORDER BY seq DESC", {}, 1);
    if (found.empty() || !found.front().reported_failed || found.front().state != EntryState::Failed ||
        found.front().user != user)
        return std::nullopt;
    return std::move(found.front());
}

std::vector<JournalEntry> Journal::in_state(EntryState state, int limit) {
    return select("state = ? ORDER BY seq", {state_name(state)}, limit);
}

int Journal::count(EntryState state) {
    Statement query(db_, "SELECT COUNT(*) FROM sends WHERE state = ?");
    query.bind(1, std::string(state_name(state)));
    query.step();
    return static_cast<int>(query.integer(0));
}

std::vector<JournalEntry> Journal::unshown_refusals() {
    return select("state = 'refused' AND refusal_shown = 0 ORDER BY seq", {}, -1);
}

int Journal::mark_interrupted() {
    int interrupted = 0;
    // Reading and moving happen in one transaction, and only rows that actually moved are counted.
    in_transaction([&] {
        for (const JournalEntry& entry : in_state(EntryState::Storing))
            if (move(entry.token, {EntryState::Storing}, EntryState::Unconfirmed)) ++interrupted;
    });
    return interrupted;
}

int Journal::prune_stored_before(std::int64_t unix_seconds) {
    // changed_at holds Unix seconds from now_seconds, the same scale as the argument.
    Statement remove(db_, "DELETE FROM sends WHERE state = 'stored' AND changed_at < ?");
    remove.bind(1, unix_seconds);
    remove.step();
    return sqlite3_changes(db_);
}

std::int64_t Journal::seconds_unchanged(const std::string& token) {
    Statement query(db_, "SELECT changed_at FROM sends WHERE token = ?");
    query.bind(1, token);
    // An unknown token reads as 0 seconds, the same as one just changed.
    if (!query.step()) return 0;
    return now_seconds() - query.integer(0);
}

long long Journal::limit_pages(long long pages) {
    Statement cap(db_, "PRAGMA max_page_count = " + std::to_string(pages));
    cap.step();
    return static_cast<long long>(cap.integer(0));
}

void Journal::replace_register(const std::vector<BatchProduct>& batches) {
    in_transaction([&] {
        // Deleting and refilling in one transaction, so other connections see either the old
        // register or the new one; an empty list leaves it empty.
        exec("DELETE FROM batches");
        for (const BatchProduct& batch : batches) write_batch(batch);
    });
}

// A single upsert, committed on its own.
void Journal::keep_batch(const BatchProduct& batch) { write_batch(batch); }

void Journal::write_batch(const BatchProduct& batch) {
    // REPLACE swaps the whole row, so an absent description or shelf life becomes NULL, not the
    // old value.
    Statement write(db_, "INSERT OR REPLACE INTO batches (number, description, gtin, tare, shelf_life_days) "
                         "VALUES (?, ?, ?, ?, ?)");
    write.bind(1, batch.number);
    if (batch.description)
        write.bind(2, *batch.description);
    else
        write.bind_null(2);
    write.bind(3, batch.gtin).bind(4, batch.tare);
    if (batch.shelf_life_days)
        write.bind(5, std::int64_t{*batch.shelf_life_days});
    else
        write.bind_null(5);
    write.step();
}

void Journal::forget_batch(const std::string& number) {
    Statement remove(db_, "DELETE FROM batches WHERE number = ?");
    remove.bind(1, number);
    remove.step();
}

std::optional<BatchProduct> Journal::registered_batch(const std::string& typed) {
    // The server's collation pads with blanks and folds case: "l1 " finds L1 there, so here too.
    std::string key = typed;
    while (!key.empty() && key.back() == ' ') key.pop_back();
    // ?1 is the text as typed, ?2 the text without trailing blanks, and NOCASE folds ASCII letters
    // only. Worked example: "l1 " gives key "l1", and a stored "L1" matches it; if "l1 " is stored
    // as well, the exact match sorts first and wins.
    Statement query(db_, "SELECT number, description, gtin, tare, shelf_life_days FROM batches "
                         "WHERE number = ?1 OR rtrim(number, ' ') = ?2 COLLATE NOCASE "
                         "ORDER BY number = ?1 DESC LIMIT 1");
    query.bind(1, typed).bind(2, key);
    if (!query.step()) return std::nullopt;
    BatchProduct batch;
    batch.number = query.text(0);
    if (!query.is_null(1)) batch.description = query.text(1);
    batch.gtin = query.text(2);
    batch.tare = query.text(3);
    if (!query.is_null(4)) batch.shelf_life_days = static_cast<int>(query.integer(4));
    return batch;
}

long long Journal::add_print_job(const std::string& token, const std::string& label_path) {
    Statement insert(db_, "INSERT INTO print_jobs (token, label_path, queued_at) VALUES (?, ?, ?)");
    insert.bind(1, token).bind(2, label_path).bind(3, now_seconds());
    insert.step();
    // The connection's last inserted rowid is this job's id, the one mark_printed takes.
    return static_cast<long long>(sqlite3_last_insert_rowid(db_));
}

std::vector<UnprintedLabel> Journal::unprinted() {
    // Ordered by id, which is the order the jobs were queued.
    Statement query(db_, "SELECT id, token, label_path FROM print_jobs WHERE printed = 0 ORDER BY id");
    std::vector<UnprintedLabel> labels;
    while (query.step()) labels.push_back({query.integer(0), query.text(1), query.text(2)});
    return labels;
}

void Journal::mark_printed(const std::vector<long long>& ids) {
    // An empty list skips the transaction entirely.
    if (ids.empty()) return;
    in_transaction([&] {
        for (const long long id : ids) {
            // Deletes the job's row; an id no longer present changes nothing.
            Statement update(db_, "DELETE FROM print_jobs WHERE id = ?");
            update.bind(1, static_cast<std::int64_t>(id));
            update.step();
        }
    });
}

}  // namespace tarnvik::station::send
