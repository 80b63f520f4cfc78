#pragma once

#include "common/db/settings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct st_mysql;
struct st_mysql_stmt;

namespace tarnvik::db {

// A failure reported by the database or the client library. what() is the
// client's description: "<code> (<sqlstate>): <message>".
class DbError : public std::runtime_error {
public:
    DbError(unsigned code, std::string sqlstate, const std::string& message);
    unsigned code() const { return code_; }
    // The connection is gone (lost, killed, timed out, the server shutting down); the
    // next operation opens a new one. A write in flight may have been stored.
    bool is_connection_loss() const;
    const std::string& sqlstate() const { return sqlstate_; }
    const std::string& message() const { return message_; }

private:
    unsigned code_;
    std::string sqlstate_;
    std::string message_;
};

// What a failure asks of the one who met it. Every program decides by this alone.
//  ConnectionLost: the link is gone (the client library's errors, SQLSTATE class 08, a
//      session the server killed). The next operation connects again, from the next host.
//  NodeUnusable: the server is there but does no work now: a cluster node without quorum
//      or still joining (1047), shutting down (1053), read-only (1290, 1792, 1836), a
//      killed session (1927). The Connection has already moved to the next host of the
//      list. 1047 and the read-only ones did nothing; after 1053 and 1927
//      is_connection_loss() is true, so a write in flight may have been stored.
//  Conflict: a deadlock or a lock wait timed out (1213, 1205), also a cluster's refusal
//      of a write that crossed another node's. The transaction holds nothing: try it
//      once more.
//  Refused: the statement's own content (a missing table, a duplicate key, a text too
//      long, a right the account lacks): tell the user.
enum class ErrorKind { ConnectionLost, NodeUnusable, Conflict, Refused };
ErrorKind classify(const DbError& error);

struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    std::string iso() const;  // YYYY-MM-DD
    bool operator==(const Date&) const = default;
};

struct Null {};
// A bound parameter: statement text is never assembled from values.
using Param = std::variant<Null, std::string, long long, Date>;

// One cell of a fetched row; it knows whether it is NULL.
class Value {
public:
    using Data = std::variant<Null, long long, double, std::string, Date>;
    Value() = default;
    explicit Value(Data data) : data_(std::move(data)) {}

    bool is_null() const { return std::holds_alternative<Null>(data_); }
    bool is_integer() const { return std::holds_alternative<long long>(data_); }
    bool is_real() const { return std::holds_alternative<double>(data_); }
    bool is_text() const { return std::holds_alternative<std::string>(data_); }
    bool is_date() const { return std::holds_alternative<Date>(data_); }
    long long integer() const { return std::get<long long>(data_); }
    double real() const { return std::get<double>(data_); }
    const std::string& text() const { return std::get<std::string>(data_); }
    const Date& date() const { return std::get<Date>(data_); }

    // The text a list cell shows: whole numbers in decimal, stored texts unchanged,
    // dates as YYYY-MM-DD, doubles in their shortest form, and "None" for NULL.
    std::string display() const;

private:
    Data data_;
};

class Row {
public:
    Row(std::vector<Value> values, std::shared_ptr<const std::vector<std::string>> columns)
        : values_(std::move(values)), columns_(std::move(columns)) {}
    std::size_t size() const { return values_.size(); }
    const Value& operator[](std::size_t position) const { return values_.at(position); }
    // Column names are matched without regard to case, as the database does.
    const Value& operator[](std::string_view column) const;
    bool has(std::string_view column) const;
    const std::vector<Value>& values() const { return values_; }

private:
    std::vector<Value> values_;
    std::shared_ptr<const std::vector<std::string>> columns_;
};

struct Result {
    std::shared_ptr<const std::vector<std::string>> columns;
    std::vector<Row> rows;
    std::uint64_t affected_rows = 0;
    std::uint64_t insert_id = 0;
};

// How long one read or write on a connection may wait for the server.
inline constexpr unsigned IO_TIMEOUT_SECONDS = 10;

// One server of the host setting, which may list several ("h1:3306,h2:3307").
struct HostAndPort {
    std::string host;
    unsigned port = 0;
};

// One connection to the server. Each execute() runs on a statement of its own
// that is released when it returns. After the connection is lost, the failing
// operation reports the loss and the next one opens a fresh connection with the
// same settings and session options. With several hosts, a connection goes to the
// host last found good (remembered across restarts, see remembered_host_file) or the
// first that answers and works, and after a loss or a node found unusable to the
// next one.
class Connection {
public:
    explicit Connection(ConnectionSettings settings);  // connects; throws DbError
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Result execute(std::string_view sql, const std::vector<Param>& params = {});
    // The same, on a statement prepared at its first run and kept with the connection
    // for the next ones until the connection is lost or closed: a statement run again
    // and again then costs one round trip and no parsing. A failed run drops it, and the
    // next run prepares it anew.
    Result execute_prepared(std::string_view sql, const std::vector<Param>& params = {});
    std::uint64_t last_insert_id() const { return last_insert_id_; }
    // Opens a transaction: until commit() or rollback(), statements are not durable.
    void begin();
    // Ends a transaction that begin() opened; without one, every statement is
    // already durable and nothing is sent.
    void commit();
    void rollback();
    const ConnectionSettings& settings() const { return settings_; }

private:
    void connect();
    st_mysql* open_handle(const HostAndPort& host, bool one_of_several);
    void disconnect();
    void lose_connection();
    void after_failure(const DbError& error);
    void after_success();
    st_mysql* live_handle();
    [[noreturn]] void fail();
    // Throws the statement's error; a lost connection closes the statement (leaving it
    // null) and the connection.
    [[noreturn]] void statement_failed(st_mysql_stmt*& statement);
    Result run(st_mysql_stmt*& statement, const std::vector<Param>& params);

    ConnectionSettings settings_;
    std::vector<HostAndPort> hosts_;
    st_mysql* handle_ = nullptr;
    std::size_t host_in_use_ = 0;
    bool host_confirmed_ = false;  // a statement has worked on the host in use
    std::uint64_t last_insert_id_ = 0;
    std::map<std::string, st_mysql_stmt*, std::less<>> prepared_;  // by statement text
};

// The file that keeps the host of a cluster's list that last worked, so a restarted
// program starts there: $XDG_STATE_HOME/tarnvik/database-host (~/.local/state/...).
// It holds one entry of the host setting as written there, and is only ever used to
// pick among the entries of the setting.
std::filesystem::path remembered_host_file();

// Issues `create_statement` only when `table` is missing. A cluster replicates every
// CREATE as a schema change, even of a table that is there, and the inserts running
// beside it then fail certification.
void create_table_if_missing(Connection& connection, std::string_view table, std::string_view create_statement);

// The program's one long-lived connection, opened at start-up before any window.
void open_mysqlcon(const ConnectionSettings& settings);
Connection& mysqlcon();
void close_mysqlcon();

// A new connection with the verification service's settings, for one request.
std::unique_ptr<Connection> get_db();

}  // namespace tarnvik::db
