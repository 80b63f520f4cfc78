/*
 * Wraps the MySQL/MariaDB C client in a Connection that prepares and runs parameterised statements
 * and turns their results into rows of Values. A host setting may list several hosts. connect()
 * tries them in turn, starting from the one HostMemory remembers; HostMemory is updated on the
 * first success and on each failure, and is also saved to a state file. Errors become DbError and
 * classify() sorts them. A lost link or an unusable node closes the handle, so the next call
 * reconnects through live_handle(). Statements run through execute_prepared are cached per SQL
 * text until disconnect.
 */
#include "common/db/connection.h"

#include "common/host_port.h"

#include "common/number_format.h"

#include <mysql.h>
#include <errmsg.h>
#include <mysqld_error.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnvik::db {

namespace {

// Debian's hashed folder of the authorities the system trusts (ca-certificates).
constexpr const char* SYSTEM_CA_FOLDER = "/etc/ssl/certs";

// The server's error for a session it closed as idle too long (MariaDB 11).
constexpr unsigned ER_CLIENT_INTERACTION_TIMEOUT = 4031;

// These codes mean this server cannot take work now although the link may be up. classify checks
// them first, and after_failure then drops the connection so the next call can move to another
// host.
bool is_node_unusable(unsigned code) {
    switch (code) {
    case ER_UNKNOWN_COM_ERROR:  // 1047: a cluster node not ready, or told to refuse queries
    case ER_SERVER_SHUTDOWN:
    case ER_OPTION_PREVENTS_STATEMENT:  // read_only
    case ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION:
    case ER_READ_ONLY_MODE:
    case ER_CONNECTION_KILLED:
        return true;
    default:
        return false;
    }
}

// The client library's errors about a statement or its parameters, not the link.
bool is_client_statement_error(unsigned code) {
    // These codes lie inside the client's range but describe a statement, so classify keeps them
    // out of ConnectionLost and a bad bind never closes a working link.
    return code == CR_PARAMS_NOT_BOUND || code == CR_INVALID_PARAMETER_NO ||
           code == CR_INVALID_BUFFER_USE || code == CR_UNSUPPORTED_PARAM_TYPE || code == CR_NO_DATA;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Casting to unsigned char keeps tolower defined for bytes above 127; Row lookups
               // then match "Name" and "NAME" alike.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Releases a prepared statement however the operation ends.
struct StatementGuard {
    MYSQL_STMT* statement;
    ~StatementGuard() {
        // The pointer is null once ownership has been handed on with std::exchange, so a statement
        // is never closed twice.
        if (statement) mysql_stmt_close(statement);
    }
};

enum class FetchKind { Integer, Real, Text, Date };

// Any type not listed, such as decimals, times and datetimes, is fetched as text.
FetchKind fetch_kind(enum_field_types type) {
    switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
        return FetchKind::Integer;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return FetchKind::Real;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return FetchKind::Date;
    default:
        return FetchKind::Text;
    }
}

}  // namespace

// Order matters: ER_SERVER_SHUTDOWN and ER_CONNECTION_KILLED also end the link but come back as
// NodeUnusable because that test runs first. Client errors outside the statement set, SQLSTATE
// class 08 and the idle-timeout code count as lost; everything else is Refused.
ErrorKind classify(const DbError& error) {
    const unsigned code = error.code();
    if (is_node_unusable(code)) return ErrorKind::NodeUnusable;
    if (code == ER_LOCK_DEADLOCK || code == ER_LOCK_WAIT_TIMEOUT) return ErrorKind::Conflict;
    if ((code >= CR_MIN_ERROR && code <= CR_MAX_ERROR && !is_client_statement_error(code)) ||
        code == CR_ERR_NET_READ || code == CR_ERR_NET_WRITE || error.sqlstate().starts_with("08") ||
        code == ER_CLIENT_INTERACTION_TIMEOUT)
        return ErrorKind::ConnectionLost;
    return ErrorKind::Refused;
}

bool DbError::is_connection_loss() const {
    // The two codes that classify reports as NodeUnusable are added back here, since they also end
    // the session.
    return classify(*this) == ErrorKind::ConnectionLost || code_ == ER_SERVER_SHUTDOWN ||
           code_ == ER_CONNECTION_KILLED;
}

// what() carries the code and SQLSTATE before the text: code 2013 with state HY000 gives a what()
// that starts "2013 (HY000): ", while the bare message is kept on its own.
DbError::DbError(unsigned code, std::string sqlstate, const std::string& message)
    : std::runtime_error(std::to_string(code) + " (" + sqlstate + "): " + message),
      code_(code),
      sqlstate_(std::move(sqlstate)),
      message_(message) {}

std::string Date::iso() const {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

std::string Value::display() const {
    if (is_null()) return "None";
    if (is_integer()) return std::to_string(integer());
    if (is_real()) return format_double(real());
    if (is_date()) return date().iso();
    return text();
}

// The first column with a matching name wins. A row without a column list matches nothing, and
// at() throws if there are fewer values than columns.
const Value& Row::operator[](std::string_view column) const {
    for (std::size_t i = 0; columns_ && i < columns_->size(); ++i)
        if (equal_ignoring_case((*columns_)[i], column)) return values_.at(i);
    throw std::out_of_range("no column named " + std::string(column));
}

bool Row::has(std::string_view column) const {
    for (std::size_t i = 0; columns_ && i < columns_->size(); ++i)
        if (equal_ignoring_case((*columns_)[i], column)) return true;
    return false;
}

Connection::Connection(ConnectionSettings settings) : settings_(std::move(settings)) { connect(); }

Connection::~Connection() { disconnect(); }

namespace {

std::vector<HostAndPort> host_list(const std::string& hosts, unsigned default_port) {
    std::vector<HostAndPort> list;
    try {
        for (const HostPort& entry : parse_host_list(hosts)) {
            // An explicit port of 0 is refused, just as parse errors are; an entry without a port
            // takes default_port.
            if (entry.port == 0) throw std::invalid_argument("not a host or host:port: " + entry.host + ":0");
            list.push_back({entry.host, entry.port ? static_cast<unsigned>(*entry.port) : default_port});
        }
    } catch (const std::invalid_argument& error) {
        // Parse errors surface as a DbError with CR_UNKNOWN_HOST, so callers of connect() catch
        // one error type.
        throw DbError(CR_UNKNOWN_HOST, "HY000", std::string("Bad database host setting: ") + error.what());
    }
    // A setting that parses to no entries is used whole as one host, e.g. "" becomes host "" on
    // the default port.
    if (list.empty()) list.push_back({hosts, default_port});
    return list;
}
}  // namespace

namespace {

std::string host_name(const HostAndPort& host) {
    // A host holding a colon, such as an IPv6 literal, is bracketed so the port stays separable:
    // "::1" on 3306 gives "[::1]:3306".
    const std::string name = host.host.find(':') != std::string::npos ? "[" + host.host + "]" : host.host;
    return name + ":" + std::to_string(host.port);
}

// Which host of a list a new connection tries first: the one that last worked, in this
// process or, read once from remembered_host_file(), in the one before it. Only an entry
// of the list itself is ever picked.
class HostMemory {
public:
    static HostMemory& instance() {
        static HostMemory memory;
        return memory;
    }

    // Positions are keyed by the raw host setting. The saved file is read only the first time a
    // setting is seen; a saved name that matches no entry leaves index 0.
    std::size_t first(const std::string& setting, const std::vector<HostAndPort>& hosts) {
        std::lock_guard lock(mutex_);
        auto found = first_.find(setting);
        if (found == first_.end()) {
            std::size_t index = 0;
            const std::string saved = read_saved();
            for (std::size_t i = 0; i < hosts.size(); ++i)
                if (host_name(hosts[i]) == saved) index = i;
            found = first_.emplace(setting, index).first;
        }
        return found->second % hosts.size();
    }

    // Another connection may have moved on already; only the first move counts.
    void failed(const std::string& setting, std::size_t index, std::size_t count) {
        std::lock_guard lock(mutex_);
        // The position advances only if it still names the host that failed. With three hosts, two
        // connections both failing on host 1 move it to 2 once, not on to 0.
        if (auto found = first_.find(setting); found != first_.end() && found->second == index)
            found->second = (index + 1) % count;
    }

    void worked(const std::string& setting, std::size_t index, const std::string& name) {
        std::lock_guard lock(mutex_);
        // The in-memory position is always updated, but the file is rewritten only when this
        // process last wrote a different name for the setting.
        first_[setting] = index;
        std::string& written = written_[setting];
        if (name == written) return;
        written = name;
        save(name);
    }

private:
    static std::string read_saved() {
        std::ifstream file(remembered_host_file());
        std::string line;
        // A missing or unreadable file yields an empty line, which matches no host name.
        std::getline(file, line);
        return line;
    }

    // Written whole under another name and renamed, so a reader never sees half of it.
    static void save(const std::string& name) {
        std::error_code error;
        const std::filesystem::path file = remembered_host_file();
        std::filesystem::create_directories(file.parent_path(), error);
        // The process ID in the name keeps two processes from writing the same partial file at
        // once.
        const std::filesystem::path partial = file.string() + "." + std::to_string(::getpid());
        {
            std::ofstream out(partial, std::ios::trunc);
            out << name << '\n';
            // When the write fails, the rename is skipped and the saved file keeps its earlier
            // content; directory and rename errors are swallowed.
            if (!out.flush()) return;
        }
        std::filesystem::rename(partial, file, error);
        if (error) std::filesystem::remove(partial, error);
    }

    std::mutex mutex_;
    std::map<std::string, std::size_t> first_;
    std::map<std::string, std::string> written_;  // per host setting: what this process wrote last
};

}  // namespace

std::filesystem::path remembered_host_file() {
    const char* state_home = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // XDG_STATE_HOME is used when set and non-empty, otherwise $HOME/.local/state, otherwise
    // /.local/state. With HOME=/home/op the file is /home/op/.local/state/tarnvik/database-host.
    const std::filesystem::path base = state_home && *state_home ? std::filesystem::path(state_home)
                                       : std::filesystem::path(home && *home ? home : "/") / ".local" / "state";
    return base / "tarnvik" / "database-host";
}

void Connection::connect() {
    // The client library's global set-up is not safe to race from request threads.
    static std::once_flag library_ready;
    // call_once runs the library set-up exactly once even when several threads connect at the same
    // time.
    std::call_once(library_ready, [] { mysql_library_init(0, nullptr, nullptr); });
    // The password is checked before any host is contacted, so a missing one fails without network
    // traffic.
    if (!settings_.password)
        throw DbError(CR_UNKNOWN_ERROR, "HY000",
                      "The database password is not configured: set TARNVIK_DB_PASSWORD or the "
                      "\"password\" line of " + std::string(DATABASE_SETTINGS_FILE));
    // The host list is parsed once per Connection and reused by every reconnect; it always holds
    // at least one entry.
    if (hosts_.empty()) hosts_ = host_list(settings_.host, settings_.port);
    const bool several = hosts_.size() > 1;
    // A lone host bypasses HostMemory, so nothing is read or saved for it.
    const std::size_t first = several ? HostMemory::instance().first(settings_.host, hosts_) : 0;
    std::optional<DbError> last_error;
    // Each host is tried once, starting from the remembered one: with three hosts and first = 2
    // the order is 2, 0, 1. Each failure moves the shared position on, and only the last error is
    // thrown.
    for (std::size_t attempt = 0; attempt < hosts_.size(); ++attempt) {
        const std::size_t index = (first + attempt) % hosts_.size();
        try {
            handle_ = open_handle(hosts_[index], several);
            host_in_use_ = index;
            // Cleared so that the first statement to succeed on this new handle records the host
            // in HostMemory.
            host_confirmed_ = false;
            return;
        } catch (const DbError& error) {
            last_error = error;
            if (several) HostMemory::instance().failed(settings_.host, index, hosts_.size());
        }
    }
    throw *last_error;
}

MYSQL* Connection::open_handle(const HostAndPort& host, bool one_of_several) {
    MYSQL* handle = mysql_init(nullptr);
    if (!handle) throw DbError(CR_OUT_OF_MEMORY, "HY000", "Out of memory");
    // A host of a cluster that does not answer must not hold the next one back for long.
    const unsigned connect_timeout =
        settings_.connect_timeout_seconds ? settings_.connect_timeout_seconds : one_of_several ? 3 : 10;
    // No statement may hold a window or a request thread forever on a locked table
    // or a stalled network.
    const unsigned read_timeout = settings_.io_timeout_seconds ? settings_.io_timeout_seconds : IO_TIMEOUT_SECONDS;
    const unsigned write_timeout = read_timeout;
    mysql_options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A lenient server cuts a text too long for its column and reports success; a
    // window would then say "stored" for a value that is not what was typed.
    mysql_options(handle, MYSQL_INIT_COMMAND,
                  "SET SESSION sql_mode = IF(@@SESSION.sql_mode = '', 'STRICT_ALL_TABLES', "
                  "CONCAT(@@SESSION.sql_mode, ',STRICT_ALL_TABLES'))");
    if (settings_.statement_time_limit_ms) {
        // Only MariaDB runs what the comment holds; to MySQL the statement sets a variable
        // of no meaning, so a session opens on either.
        const std::string limit = "SET @tarnvik_statement_limit = 0 /*M!100108 , SESSION max_statement_time = " +
                                  std::to_string(settings_.statement_time_limit_ms / 1000) + "." +
                                  std::to_string(1000 + settings_.statement_time_limit_ms % 1000).substr(1) + " */";
        // Init commands accumulate, so both the sql_mode and this statement run on every connect,
        // reconnects included.
        mysql_options(handle, MYSQL_INIT_COMMAND, limit.c_str());
    }
    mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
    mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
    const bool tls = settings_.uses_tls();
    if (tls) {
        const my_bool enforce = 1;
        // With verification off the connection is still required to be encrypted, but the server's
        // certificate is not checked.
        const my_bool verify = settings_.ssl_verify ? 1 : 0;
        mysql_options(handle, MYSQL_OPT_SSL_ENFORCE, &enforce);
        // Without a CA of the site's own, the system's trusted authorities decide; the
        // library's own default would check nothing at all.
        if (!settings_.ssl_ca.empty()) mysql_options(handle, MYSQL_OPT_SSL_CA, settings_.ssl_ca.c_str());
        else if (settings_.ssl_verify) mysql_options(handle, MYSQL_OPT_SSL_CAPATH, SYSTEM_CA_FOLDER);
        if (!settings_.ssl_cert.empty()) mysql_options(handle, MYSQL_OPT_SSL_CERT, settings_.ssl_cert.c_str());
        if (!settings_.ssl_key.empty()) mysql_options(handle, MYSQL_OPT_SSL_KEY, settings_.ssl_key.c_str());
        mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    }
    // The handle is closed before throwing, so a failed attempt leaves nothing open; refuse never
    // returns.
    const auto refuse = [handle](DbError error) {
        mysql_close(handle);
        throw error;
    };
    if (!mysql_real_connect(handle, host.host.c_str(), settings_.user.c_str(), settings_.password->c_str(),
                            settings_.database.c_str(), host.port, nullptr, 0) ||
        // Servers start sessions in autocommit by default; ask only when this one did not.
        (!(handle->server_status & SERVER_STATUS_AUTOCOMMIT) && mysql_autocommit(handle, 1) != 0) ||
        // A cluster node without quorum, still joining or told to refuse work accepts the
        // session and its SET and SELECT 1 alike, but refuses DO; the next host may work.
        (one_of_several && mysql_real_query(handle, "DO 1", 4) != 0))
        refuse(DbError(mysql_errno(handle), mysql_sqlstate(handle), mysql_error(handle)));
    // A session without a cipher is plain text despite the options, so it is closed and treated as
    // a failed attempt.
    if (tls && !mysql_get_ssl_cipher(handle))
        refuse(DbError(CR_SSL_CONNECTION_ERROR, "HY000",
                       "The database server at " + host_name(host) + " did not encrypt the connection"));
    return handle;
}

void Connection::disconnect() {
    // Cached statements belong to the handle and are closed before it.
    for (auto& [sql, statement] : prepared_) mysql_stmt_close(statement);
    prepared_.clear();
    if (handle_) mysql_close(handle_);
    handle_ = nullptr;
}

MYSQL* Connection::live_handle() {
    if (!handle_) connect();
    return handle_;
}

void Connection::lose_connection() {
    disconnect();
    // Marking the host as failed makes the next connect, in this or any other Connection with the
    // same setting, start at the following host.
    if (hosts_.size() > 1) HostMemory::instance().failed(settings_.host, host_in_use_, hosts_.size());
}

void Connection::after_failure(const DbError& error) {
    const ErrorKind kind = classify(error);
    if (kind == ErrorKind::ConnectionLost || kind == ErrorKind::NodeUnusable) lose_connection();
}

void Connection::after_success() {
    // Only the first success after each connect reports to HostMemory.
    if (host_confirmed_) return;
    host_confirmed_ = true;
    if (hosts_.size() > 1)
        HostMemory::instance().worked(settings_.host, host_in_use_, host_name(hosts_[host_in_use_]));
}

void Connection::fail() {
    // The error is read from the handle before after_failure may close it.
    DbError error(mysql_errno(handle_), mysql_sqlstate(handle_), mysql_error(handle_));
    after_failure(error);
    throw error;
}

void Connection::begin() {
    // 17 is the length of "START TRANSACTION".
    if (mysql_real_query(live_handle(), "START TRANSACTION", 17) != 0) fail();
}

void Connection::commit() {
    // Under autocommit each statement is durable once it has answered: a commit of
    // no transaction would only add a round trip that can fail after the change was
    // made, and so report a stored change as failed.
    if (!handle_ || !(handle_->server_status & SERVER_STATUS_IN_TRANS)) return;
    if (mysql_commit(handle_) != 0) fail();
}

void Connection::rollback() {
    // live_handle may reconnect first, in which case the rollback acts on a fresh session.
    if (mysql_rollback(live_handle()) != 0) fail();
}

void Connection::statement_failed(MYSQL_STMT*& statement) {
    // The statement pointer is taken by reference: on a lost link or an unusable node it is closed
    // here and nulled, so the caller's guard does not close it again; on other errors the guard
    // closes it.
    DbError error(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement), mysql_stmt_error(statement));
    const ErrorKind kind = classify(error);
    if (kind == ErrorKind::ConnectionLost || kind == ErrorKind::NodeUnusable) {
        mysql_stmt_close(statement);
        statement = nullptr;
        lose_connection();
    }
    throw error;
}

Result Connection::execute(std::string_view sql, const std::vector<Param>& params) {
    MYSQL* handle = live_handle();
    StatementGuard guard{mysql_stmt_init(handle)};
    if (!guard.statement) fail();
    // The guard closes the one-shot statement on every path, including a throw from run.
    if (mysql_stmt_prepare(guard.statement, sql.data(), sql.size()) != 0) statement_failed(guard.statement);
    return run(guard.statement, params);
}

Result Connection::execute_prepared(std::string_view sql, const std::vector<Param>& params) {
    MYSQL* handle = live_handle();
    // Taken out of the map while it runs, so that a failure, which closes it, leaves
    // nothing behind that refers to it.
    decltype(prepared_)::node_type node;
    // Extracting the node keeps the map free of a statement that a failure in run would close.
    if (const auto found = prepared_.find(sql); found != prepared_.end()) node = prepared_.extract(found);
    if (node.empty()) {
        StatementGuard fresh{mysql_stmt_init(handle)};
        if (!fresh.statement) fail();
        if (mysql_stmt_prepare(fresh.statement, sql.data(), sql.size()) != 0) statement_failed(fresh.statement);
        // A one-element map produces a node of the same type, so a new statement and a cached one
        // follow the same path from here.
        std::map<std::string, MYSQL_STMT*, std::less<>> one;
        one.emplace(std::string(sql), std::exchange(fresh.statement, nullptr));
        node = one.extract(one.begin());
    }
    StatementGuard guard{std::exchange(node.mapped(), nullptr)};
    // If run throws, the guard or statement_failed closes the statement and the node is dropped,
    // so the SQL is simply prepared again next time.
    Result result = run(guard.statement, params);
    // Freeing the stored result set lets the cached statement be executed again.
    mysql_stmt_free_result(guard.statement);
    node.mapped() = std::exchange(guard.statement, nullptr);
    prepared_.insert(std::move(node));
    return result;
}

Result Connection::run(MYSQL_STMT*& statement, const std::vector<Param>& params) {
    const auto failed = [&] { statement_failed(statement); };

    // A count mismatch is thrown before anything is bound; it bypasses statement_failed, so the
    // link stays open.
    if (mysql_stmt_param_count(statement) != params.size())
        throw DbError(CR_PARAMS_NOT_BOUND, "HY000", "Wrong number of parameters for the statement");

    std::vector<MYSQL_BIND> param_binds(params.size());
    std::vector<MYSQL_TIME> param_dates(params.size());
    // param_dates and param_lengths are indexed like params and outlive the execute, so every
    // pointer in the binds stays valid.
    std::vector<unsigned long> param_lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        MYSQL_BIND& bind = param_binds[i];
        std::memset(&bind, 0, sizeof bind);
        if (std::holds_alternative<Null>(params[i])) {
            bind.buffer_type = MYSQL_TYPE_NULL;
        } else if (const auto* text = std::get_if<std::string>(&params[i])) {
            bind.buffer_type = MYSQL_TYPE_STRING;
            // Text and integer parameters are bound by pointer into params itself, so params must
            // stay alive until the execute returns.
            bind.buffer = const_cast<char*>(text->data());
            param_lengths[i] = text->size();
            bind.buffer_length = text->size();
            bind.length = &param_lengths[i];
        } else if (const auto* number = std::get_if<long long>(&params[i])) {
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = const_cast<long long*>(number);
        } else {
            const Date& date = std::get<Date>(params[i]);
            MYSQL_TIME& time = param_dates[i];
            std::memset(&time, 0, sizeof time);
            time.year = static_cast<unsigned>(date.year);
            time.month = static_cast<unsigned>(date.month);
            time.day = static_cast<unsigned>(date.day);
            time.time_type = MYSQL_TIMESTAMP_DATE;
            bind.buffer_type = MYSQL_TYPE_DATE;
            bind.buffer = &time;
        }
    }
    // A statement without placeholders binds nothing.
    if (!params.empty() && mysql_stmt_bind_param(statement, param_binds.data())) failed();
    if (mysql_stmt_execute(statement) != 0) failed();

    Result result;
    result.affected_rows = mysql_stmt_affected_rows(statement);
    result.insert_id = mysql_stmt_insert_id(statement);
    // Only a non-zero id overwrites last_insert_id_, so an UPDATE that follows an INSERT keeps the
    // INSERT's id.
    if (result.insert_id != 0) last_insert_id_ = result.insert_id;

    MYSQL_RES* metadata = mysql_stmt_result_metadata(statement);
    if (!metadata) {
        // No metadata means the statement returns no result set unless errno shows that fetching
        // the metadata failed; the result then has an empty column list and no rows.
        if (mysql_stmt_errno(statement) != 0) failed();
        result.columns = std::make_shared<std::vector<std::string>>();
        after_success();
        return result;
    }
    const unsigned column_count = mysql_num_fields(metadata);
    MYSQL_FIELD* fields = mysql_fetch_fields(metadata);
    auto columns = std::make_shared<std::vector<std::string>>();
    std::vector<FetchKind> kinds;
    for (unsigned i = 0; i < column_count; ++i) {
        columns->emplace_back(fields[i].name, fields[i].name_length);
        kinds.push_back(fetch_kind(fields[i].type));
    }
    mysql_free_result(metadata);
    result.columns = columns;

    const my_bool update_max_length = 1;
    // This makes store_result record each column's longest value in max_length, which sizes the
    // text buffers below.
    mysql_stmt_attr_set(statement, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
    if (mysql_stmt_store_result(statement) != 0) failed();

    // Text buffers are sized after storing the result, from the longest value of each column.
    MYSQL_RES* stored_metadata = mysql_stmt_result_metadata(statement);
    MYSQL_FIELD* stored_fields = stored_metadata ? mysql_fetch_fields(stored_metadata) : nullptr;
    std::vector<MYSQL_BIND> binds(column_count);
    std::vector<long long> integers(column_count);
    std::vector<double> reals(column_count);
    std::vector<MYSQL_TIME> dates(column_count);
    std::vector<std::vector<char>> texts(column_count);
    std::vector<unsigned long> lengths(column_count);
    std::vector<my_bool> nulls(column_count);
    for (unsigned i = 0; i < column_count; ++i) {
        MYSQL_BIND& bind = binds[i];
        std::memset(&bind, 0, sizeof bind);
        bind.is_null = &nulls[i];
        bind.length = &lengths[i];
        switch (kinds[i]) {
        case FetchKind::Integer:
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &integers[i];
            break;
        case FetchKind::Real:
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &reals[i];
            break;
        case FetchKind::Date:
            bind.buffer_type = MYSQL_TYPE_DATE;
            bind.buffer = &dates[i];
            break;
        case FetchKind::Text:
            // A column whose longest stored value is 12 bytes gets a 13-byte buffer; the extra
            // byte keeps even an all-empty column's buffer non-empty.
            texts[i].resize((stored_fields ? stored_fields[i].max_length : 0) + 1);
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = texts[i].data();
            bind.buffer_length = texts[i].size();
            break;
        }
    }
    if (stored_metadata) mysql_free_result(stored_metadata);
    if (mysql_stmt_bind_result(statement, binds.data()) != 0) failed();

    for (;;) {
        const int status = mysql_stmt_fetch(statement);
        if (status == MYSQL_NO_DATA) break;
        // A truncated fetch returns neither MYSQL_NO_DATA nor 1, so it falls through to the length
        // check below.
        if (status == 1) failed();
        std::vector<Value> values;
        values.reserve(column_count);
        for (unsigned i = 0; i < column_count; ++i) {
            if (nulls[i]) {
                values.emplace_back();
                continue;
            }
            switch (kinds[i]) {
            case FetchKind::Integer:
                values.emplace_back(integers[i]);
                break;
            case FetchKind::Real:
                values.emplace_back(reals[i]);
                break;
            case FetchKind::Date:
                values.emplace_back(Date{static_cast<int>(dates[i].year),
                                         static_cast<int>(dates[i].month),
                                         static_cast<int>(dates[i].day)});
                break;
            case FetchKind::Text:
                // lengths holds a value's full length even when the buffer was too short;
                // fetch_column then reads the whole value again from offset 0.
                if (lengths[i] > texts[i].size()) {
                    // Longer than the column's recorded maximum: fetch this value whole.
                    std::string whole_text(lengths[i], '\0');
                    MYSQL_BIND whole = binds[i];
                    whole.buffer = whole_text.data();
                    whole.buffer_length = whole_text.size();
                    if (mysql_stmt_fetch_column(statement, &whole, i, 0) != 0) failed();
                    values.emplace_back(std::move(whole_text));
                } else {
                    values.emplace_back(std::string(texts[i].data(), lengths[i]));
                }
                break;
            }
        }
        // Every row shares the one column list through the shared pointer.
        result.rows.emplace_back(std::move(values), columns);
    }
    after_success();
    return result;
}

namespace {
std::unique_ptr<Connection>& program_connection() {
    // The process-wide connection: open_mysqlcon replaces it, mysqlcon returns it, and
    // close_mysqlcon destroys it.
    static std::unique_ptr<Connection> connection;
    return connection;
}
}  // namespace

void create_table_if_missing(Connection& connection, std::string_view table, std::string_view create_statement) {
    try {
        // LIMIT 0 tests that the table exists without reading rows; only "no such table" leads to
        // the CREATE, and any other error is rethrown.
        connection.execute("SELECT 1 FROM " + std::string(table) + " LIMIT 0");
        return;
    } catch (const DbError& error) {
        if (error.code() != ER_NO_SUCH_TABLE) throw;
    }
    connection.execute(create_statement);
}

void open_mysqlcon(const ConnectionSettings& settings) {
    // The new Connection connects in its constructor, before the assignment, so a failure leaves
    // any previous connection in place.
    program_connection() = std::make_unique<Connection>(settings);
}

Connection& mysqlcon() {
    if (!program_connection()) throw std::logic_error("the database connection is not open");
    return *program_connection();
}

void close_mysqlcon() { program_connection().reset(); }

std::unique_ptr<Connection> get_db() {
    // Each call opens a fresh connection with the verification service's settings; the caller owns
    // it, and it disconnects when destroyed.
    return std::make_unique<Connection>(
        load_connection_settings(ConnectionRole::VerificationService));
}

}  // namespace tarnvik::db
