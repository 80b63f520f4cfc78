#pragma once

#include "common/db/connection.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::db::schema {

// The tables are made by db::ensure_schema, once per program start; never before a write.

inline constexpr const char* CREATE_USERS =
    "CREATE TABLE IF NOT EXISTS users ("
    "REGISTER INT AUTO_INCREMENT NOT NULL, "
    "TOKEN VARCHAR(30), "
    "PASSWORD VARCHAR(128), "  // holds an Argon2id hash string
    "NAME VARCHAR(30), "
    "PRIMARY KEY (REGISTER), "
    "INDEX users_token (TOKEN)) "
    "CHARACTER SET utf8mb4";

inline constexpr const char* CREATE_BATCH =
    "CREATE TABLE IF NOT EXISTS batch ("
    "REGISTER INT AUTO_INCREMENT NOT NULL, "
    "NUMBER VARCHAR(30), "
    "MOREINFOS VARCHAR(30), "
    "DESCRIPTION VARCHAR(90), "
    "PRIMARY KEY (REGISTER), "
    "INDEX batch_number (NUMBER)) "
    "CHARACTER SET utf8mb4";

inline constexpr const char* CREATE_REQUESTS =
    "CREATE TABLE IF NOT EXISTS requests ("
    "id INT AUTO_INCREMENT NOT NULL, "
    "Users CHAR(30), "
    "batch CHAR(32) NOT NULL, "
    "weight VARCHAR(32) NOT NULL, "
    "Amount INT(8) NOT NULL, "
    "date DATE, "
    "qr_token VARCHAR(36), "
    "PRIMARY KEY (id), "
    "UNIQUE KEY qr_token (qr_token), "
    "INDEX requests_date (date), "
    "INDEX requests_batch_date (batch, date)) "
    "CHARACTER SET utf8mb4";

// Who changed a weighing record and what it held then. Rows are only ever added.
inline constexpr const char* CREATE_AUDIT_LOG =
    "CREATE TABLE IF NOT EXISTS audit_log ("
    "id INT AUTO_INCREMENT NOT NULL, "
    "time DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "  // the server's time, to the second
    "program VARCHAR(16) NOT NULL, "                      // station | admin
    "actor VARCHAR(30), "                                 // the signed-in operator's token
    "action VARCHAR(16) NOT NULL, "                       // delete | reprint
    "record_id INT, "
    "qr_token VARCHAR(36), "
    "Users CHAR(30), "
    "batch CHAR(32), "
    "weight VARCHAR(32), "
    "Amount INT, "
    "date DATE, "
    "PRIMARY KEY (id), "
    "INDEX audit_token (qr_token), "
    "INDEX audit_time (time)) "
    "CHARACTER SET utf8mb4";

// The statement that makes an older users table hold password hashes.
inline constexpr const char* WIDEN_PASSWORD_COLUMN = "ALTER TABLE users MODIFY PASSWORD VARCHAR(128)";
// The width that column needs.
inline constexpr long long PASSWORD_COLUMN_WIDTH = 128;

}  // namespace tarnvik::db::schema

namespace tarnvik::db {

// A table that ensure_schema could not make or could not even look at, and the
// server's reason.
struct MissingTable {
    std::string table;
    std::string reason;
    bool absent = true;  // the table is not there; false: the account may not read it
};

// Makes every missing table (users, batch, requests, audit_log) and widens an older
// users.PASSWORD to hold password hashes, each statement only when it is needed: a
// cluster replicates every schema statement and the writes beside it then fail.
// Once per program start, by the administration program, and by the station when its
// account may. What the account may not make is returned, not thrown, and a column that
// cannot be widened is left as it is; other failures (a lost connection) throw DbError.
std::vector<MissingTable> ensure_schema(Connection& connection);

// The width of users.PASSWORD; 0 when the table has no such column.
long long password_column_width(Connection& connection);

// The table a 1146 "Table 'db.t' doesn't exist" names ("t"); nothing for another error.
std::optional<std::string> missing_table(const DbError& error);

// The box text for a table that is not there and that only the administration program
// makes: "The table requests does not exist yet. Start the administration program once
// to create it." in "en", "pt" or "es" (any other code: "pt", as the programs do).
std::string missing_table_text(std::string_view table, std::string_view language);

}  // namespace tarnvik::db
