#include "station/send/journal.h"

#include "common/paths.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarnvik::station::send {

namespace {

constexpr const char* STATE_NAMES[] = {"pending", "unconfirmed", "stored", "waiting", "refused", "failed"};

EntryState state_from(const std::string& name) {
    for (int i = 0; i < static_cast<int>(std::size(STATE_NAMES)); ++i)
        if (name == STATE_NAMES[i]) return static_cast<EntryState>(i);
    return EntryState::Unconfirmed;  // an unknown state is looked up rather than trusted
}

std::string date_time_text(const LocalDateTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

LocalDateTime date_time_of(const std::string& text) {
    LocalDateTime t;
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second);
    return t;
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// One prepared statement, finalized however the call ends.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) fail();
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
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
        fail();
    }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

private:
    [[noreturn]] void fail() const { throw JournalError(std::string("The station's journal: ") + sqlite3_errmsg(db_)); }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

constexpr const char* COLUMNS =
    "seq, token, user, batch, amount, weight, weighed_at, state, record_id, reported_failed, refusal, refusal_shown";

}  // namespace

std::filesystem::path default_journal_file() { return data_folder() / Journal::FILE_NAME; }

const char* state_name(EntryState state) { return STATE_NAMES[static_cast<int>(state)]; }

Journal::Journal(const std::filesystem::path& file) : file_(file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw JournalError("The station's journal " + file.string() + " cannot be opened: " + reason);
    }
    try {
        sqlite3_busy_timeout(db_, 10000);
        exec("PRAGMA journal_mode=WAL");
        // With WAL, NORMAL may lose the last commits at a power cut; a journalled Send must not be lost.
        exec("PRAGMA synchronous=FULL");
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
        exec("CREATE INDEX IF NOT EXISTS sends_state ON sends (state, seq)");
    } catch (const JournalError& error) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw JournalError("The station's journal " + file.string() + " cannot be used: " + error.what());
    }
}

Journal::~Journal() { sqlite3_close(db_); }

void Journal::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string reason = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw JournalError("The station's journal: " + reason);
    }
}

void Journal::add(const JournalEntry& entry) {
    Statement insert(db_,
                     "INSERT INTO sends (token, user, batch, amount, weight, weighed_at, state, record_id, "
                     "reported_failed, refusal, refusal_shown, changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, entry.token).bind(2, entry.user).bind(3, entry.batch).bind(4, entry.amount).bind(5, entry.weight);
    insert.bind(6, date_time_text(entry.weighed_at)).bind(7, std::string(state_name(entry.state)));
    if (entry.record_id)
        insert.bind(8, static_cast<std::int64_t>(*entry.record_id));
    else
        insert.bind_null(8);
    insert.bind(9, std::int64_t{entry.reported_failed}).bind(10, entry.refusal);
    insert.bind(11, std::int64_t{entry.refusal_shown}).bind(12, now_seconds());
    insert.step();
}

bool Journal::move(const std::string& token, std::initializer_list<EntryState> from, EntryState to,
                   std::optional<long long> record_id, const std::string& refusal) {
    std::string states;
    for (const EntryState state : from) states += std::string(states.empty() ? "'" : ", '") + state_name(state) + "'";
    Statement update(db_, "UPDATE sends SET state = ?, record_id = COALESCE(?, record_id), refusal = ?, "
                          "changed_at = ? WHERE token = ? AND state IN (" + states + ")");
    update.bind(1, std::string(state_name(to)));
    if (record_id)
        update.bind(2, static_cast<std::int64_t>(*record_id));
    else
        update.bind_null(2);
    update.bind(3, refusal).bind(4, now_seconds()).bind(5, token);
    update.step();
    return sqlite3_changes(db_) > 0;
}

void Journal::mark_stored(const std::vector<std::pair<std::string, long long>>& tokens_and_ids, EntryState from) {
    exec("BEGIN IMMEDIATE");
    try {
        for (const auto& [token, id] : tokens_and_ids) move(token, {from}, EntryState::Stored, id);
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void Journal::set_reported_failed(const std::string& token, bool reported) {
    Statement update(db_, "UPDATE sends SET reported_failed = ? WHERE token = ?");
    update.bind(1, std::int64_t{reported}).bind(2, token);
    update.step();
}

void Journal::set_refusal_shown(const std::string& token) {
    Statement update(db_, "UPDATE sends SET refusal_shown = 1 WHERE token = ?");
    update.bind(1, token);
    update.step();
}

std::vector<JournalEntry> Journal::select(const std::string& where, const std::vector<std::string>& texts,
                                          int limit) {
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
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<JournalEntry> Journal::by_token(const std::string& token) {
    auto found = select("token = ?", {token}, 1);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::optional<JournalEntry> Journal::last() {
    auto found = select("1 ORDER BY seq DESC", {}, 1);
    if (found.empty()) return std::nullopt;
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
    Statement update(db_, "UPDATE sends SET state = 'unconfirmed', reported_failed = 1, changed_at = ? WHERE state = 'pending'");
    update.bind(1, now_seconds());
    update.step();
    return sqlite3_changes(db_);
}

int Journal::prune_stored_before(std::int64_t unix_seconds) {
    Statement remove(db_, "DELETE FROM sends WHERE state = 'stored' AND changed_at < ?");
    remove.bind(1, unix_seconds);
    remove.step();
    return sqlite3_changes(db_);
}

}  // namespace tarnvik::station::send
