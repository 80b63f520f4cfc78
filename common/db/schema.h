#pragma once

namespace tarnvik::db::schema {

// The program that writes a table creates it, when it is missing, before every write
// of its kind (db::create_table_if_missing where other stations write beside it).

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

}  // namespace tarnvik::db::schema
