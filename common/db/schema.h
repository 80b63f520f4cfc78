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
    "GTIN CHAR(14) NULL, "                     // the product's GTIN, 14 digits
    "TARE DECIMAL(9,3) NOT NULL DEFAULT 0, "   // kilograms of packaging taken off a scale's reading
    "SHELF_LIFE_DAYS SMALLINT NULL, "          // best-before = packing date + this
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
    "INDEX audit_time (time), "
    "INDEX audit_action (action, time)) "
    "CHARACTER SET utf8mb4";

// What a weighing record keeps beside its seven columns: where the weight came from, the
// tare taken off it and, for a batch with a GTIN, the GS1 keys printed on its label. Written
// by the station in the same transaction as its requests row; one row per qr_token.
inline constexpr const char* CREATE_WEIGHING_DETAILS =
    "CREATE TABLE IF NOT EXISTS weighing_details ("
    "qr_token VARCHAR(36) NOT NULL, "
    "gross_weight VARCHAR(32), "          // kilograms as the scale gave them; NULL for a typed weight
    "tare DECIMAL(9,3) NOT NULL DEFAULT 0, "  // kilograms taken off the gross weight
    "source VARCHAR(8) NOT NULL, "       // scale | typed
    "scale_port VARCHAR(255), "
    "scale_protocol VARCHAR(32), "
    "gtin CHAR(14), "                    // 14 digits; NULL for a batch without one
    "serial VARCHAR(20), "               // GS1 AI (21), made at Send
    "best_before DATE, "                 // packing date + shelf life
    "product_name VARCHAR(90), "         // the batch's description (else its number) when weighed
    // When the row reached the database, the server's time; the station's INSERT leaves it
    // to the default, so an older station keeps working. NULL: stored before it was kept.
    "stored_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP, "
    "PRIMARY KEY (qr_token), "
    "UNIQUE KEY details_serial (serial), "
    "INDEX details_stored_at (stored_at)) "
    "CHARACTER SET utf8mb4";

// The product behind a batch, added to batch tables made before it existed. Each is added
// only when missing (information_schema), by the administration program's schema step.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* statement;
};
inline constexpr AddedColumn ADDED_COLUMNS[] = {
    {"batch", "GTIN", "ALTER TABLE batch ADD COLUMN GTIN CHAR(14) NULL"},
    {"batch", "TARE", "ALTER TABLE batch ADD COLUMN TARE DECIMAL(9,3) NOT NULL DEFAULT 0"},
    {"batch", "SHELF_LIFE_DAYS", "ALTER TABLE batch ADD COLUMN SHELF_LIFE_DAYS SMALLINT NULL"},
    // Added without a default: with one, the server would give every existing row the time
    // of this statement, a record time those boxes never had.
    {"weighing_details", "stored_at", "ALTER TABLE weighing_details ADD COLUMN stored_at DATETIME NULL"},
};

// Defaults set on added columns once they are there, each only when the column has
// another default (information_schema), by the administration program's schema step.
struct ColumnDefault {
    const char* table;
    const char* column;
    const char* default_prefix;  // of information_schema's COLUMN_DEFAULT, in any letter case
    const char* statement;
};
inline constexpr ColumnDefault COLUMN_DEFAULTS[] = {
    {"weighing_details", "stored_at", "current_timestamp",
     "ALTER TABLE weighing_details MODIFY COLUMN stored_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP"},
};

// Indexes added to tables made before they existed, each only when missing
// (information_schema), by the administration program's schema step.
struct AddedIndex {
    const char* table;
    const char* index;
    const char* statement;
};
inline constexpr AddedIndex ADDED_INDEXES[] = {
    // Traceability events are read from the delete, close_pallet and remove_box rows in time order.
    {"audit_log", "audit_action", "ALTER TABLE audit_log ADD INDEX audit_action (action, time)"},
    // Partners poll for the boxes stored since their last poll.
    {"weighing_details", "details_stored_at", "ALTER TABLE weighing_details ADD INDEX details_stored_at (stored_at)"},
};

// Changes made in the administration program to a register row: who, when, before and after.
inline constexpr const char* CREATE_REGISTER_AUDIT =
    "CREATE TABLE IF NOT EXISTS register_audit ("
    "id INT AUTO_INCREMENT NOT NULL, "
    "time DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "actor VARCHAR(64) NOT NULL, "     // the account of the person at the administration program
    "action VARCHAR(16) NOT NULL, "    // edit
    "register_table VARCHAR(16) NOT NULL, "  // batch
    "register_id INT NOT NULL, "
    "before_values TEXT NOT NULL, "    // JSON object of the row's columns
    "after_values TEXT NOT NULL, "
    "PRIMARY KEY (id), "
    "INDEX register_audit_time (time)) "
    "CHARACTER SET utf8mb4";

// Where pallets go: one delivery to one recipient. Made by the administration program; the
// GLN and order number are the recipient's, as its despatch advice names them.
inline constexpr const char* CREATE_SHIPMENTS =
    "CREATE TABLE IF NOT EXISTS shipments ("
    "id INT AUTO_INCREMENT NOT NULL, "
    "state VARCHAR(12) NOT NULL DEFAULT 'open', "  // open | despatched
    "recipient_name VARCHAR(90) NOT NULL, "
    "recipient_street VARCHAR(120) NOT NULL, "
    "recipient_city VARCHAR(90) NOT NULL, "        // postcode and city, as the address is written
    "recipient_gln CHAR(13) NULL, "
    "order_number VARCHAR(30) NULL, "              // GS1 AI (400)
    "despatch_date DATE NULL, "                    // the day it is to leave
    "created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "created_by VARCHAR(64) NOT NULL, "            // the account at the administration program
    "despatched_at DATETIME NULL, "
    "despatched_by VARCHAR(64) NULL, "
    "PRIMARY KEY (id), "
    "INDEX shipments_state (state, despatch_date), "
    "CONSTRAINT shipments_state_known CHECK (state IN ('open', 'despatched')), "
    "CONSTRAINT shipments_despatched_when CHECK (state = 'open' OR despatched_at IS NOT NULL)) "
    "ENGINE=InnoDB CHARACTER SET utf8mb4";

// A pallet, its id the number people call it by. Its boxes are rows of pallet_boxes; what a
// box holds stays in requests and weighing_details. An SSCC is given when it is closed and
// kept from then on; the company block printed on its label is kept with it, so a reprint
// shows what the first label showed.
inline constexpr const char* CREATE_PALLETS =
    "CREATE TABLE IF NOT EXISTS pallets ("
    "id INT AUTO_INCREMENT NOT NULL, "
    "state VARCHAR(12) NOT NULL DEFAULT 'open', "  // open | closed | despatched
    "sscc CHAR(18) NULL, "
    "batch VARCHAR(32) NULL, "                     // the batch of every box on it; NULL: boxes of any batch
    "created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "created_by VARCHAR(64) NOT NULL, "
    "closed_at DATETIME NULL, "
    "closed_by VARCHAR(64) NULL, "
    "shipment_id INT NULL, "
    "label_out_of_date BOOLEAN NOT NULL DEFAULT FALSE, "  // its boxes changed after its label was printed
    "label_printed_at DATETIME NULL, "
    "company_name VARCHAR(80) NULL, "              // [gs1] when the label was first printed
    "company_address VARCHAR(80) NULL, "
    "company_gln CHAR(13) NULL, "
    "PRIMARY KEY (id), "
    "UNIQUE KEY pallets_sscc (sscc), "
    "INDEX pallets_state (state, id), "
    "INDEX pallets_shipment (shipment_id, id), "
    "CONSTRAINT pallets_shipment FOREIGN KEY (shipment_id) REFERENCES shipments (id), "
    "CONSTRAINT pallets_state_known CHECK (state IN ('open', 'closed', 'despatched')), "
    "CONSTRAINT pallets_closed_with_sscc CHECK (state = 'open' OR (sscc IS NOT NULL AND closed_at IS NOT NULL))) "
    "ENGINE=InnoDB CHARACTER SET utf8mb4";

// Which pallet each box is on. The box's token is the key, so a box is on one pallet at
// most: of two windows adding it at once, the second gets a duplicate key.
inline constexpr const char* CREATE_PALLET_BOXES =
    "CREATE TABLE IF NOT EXISTS pallet_boxes ("
    "qr_token VARCHAR(36) NOT NULL, "              // requests.qr_token
    "pallet_id INT NOT NULL, "
    "added_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "added_by VARCHAR(64) NOT NULL, "
    "PRIMARY KEY (qr_token), "
    "INDEX pallet_boxes_pallet (pallet_id, added_at), "
    "CONSTRAINT pallet_boxes_pallet FOREIGN KEY (pallet_id) REFERENCES pallets (id)) "
    "ENGINE=InnoDB CHARACTER SET utf8mb4";

// The serial references of SSCCs, one row per reference handed out; rows are only ever
// added. AUTO_INCREMENT keeps them unique across connections and cluster nodes (a cluster
// may step by more than 1) and never hands out a value twice, even after a rollback.
inline constexpr const char* CREATE_SSCC_SERIALS =
    "CREATE TABLE IF NOT EXISTS sscc_serials ("
    "serial BIGINT AUTO_INCREMENT NOT NULL, "
    "taken_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "PRIMARY KEY (serial)) "
    "ENGINE=InnoDB CHARACTER SET utf8mb4";

// Trading partners' keys for the traceability queries. A key is shown once when it is
// made; only its hash is kept, looked up through the unique index. Revoked keys stay for
// the record. The verification service's account may only read this table.
inline constexpr const char* CREATE_PARTNER_KEYS =
    "CREATE TABLE IF NOT EXISTS partner_keys ("
    "id INT AUTO_INCREMENT NOT NULL, "
    "name VARCHAR(90) NOT NULL, "
    "gln CHAR(13) NULL, "                          // the partner's GLN
    "scope VARCHAR(8) NOT NULL, "                  // all | gln: every event, or goods shipped to gln
    "key_hash CHAR(64) CHARACTER SET ascii COLLATE ascii_bin NOT NULL, "  // BLAKE2b-256 of the key, hex
    "created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "created_by VARCHAR(64) NOT NULL, "            // the account at the administration program
    "revoked_at DATETIME NULL, "
    "revoked_by VARCHAR(64) NULL, "
    "PRIMARY KEY (id), "
    "UNIQUE KEY partner_keys_hash (key_hash), "
    "CONSTRAINT partner_keys_scope_known CHECK (scope IN ('all', 'gln')), "
    "CONSTRAINT partner_keys_gln_scope CHECK (scope = 'all' OR gln IS NOT NULL)) "
    "ENGINE=InnoDB CHARACTER SET utf8mb4";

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

// Which tables a program makes: the station only those it writes.
enum class SchemaOwner { Admin, Station };

// Makes every missing table the owner writes (the administration program: all of them,
// pallets, shipments and partner keys too; the station: requests, audit_log and weighing_details), and for the administration
// program adds the batch's product columns and weighing_details.stored_at and widens an older users.PASSWORD to hold
// password hashes, each statement only when it is needed: a cluster replicates every
// schema statement and the writes beside it then fail. Once per program start. What the
// account may not make is returned, not thrown, and a column that cannot be changed is
// left as it is; other failures (a lost connection) throw DbError.
std::vector<MissingTable> ensure_schema(Connection& connection, SchemaOwner owner = SchemaOwner::Admin);

// The width of users.PASSWORD; 0 when the table has no such column.
long long password_column_width(Connection& connection);

// The table a 1146 "Table 'db.t' doesn't exist" names ("t"); nothing for another error.
std::optional<std::string> missing_table(const DbError& error);

// The box text for a table that is not there and that only the administration program
// makes: "The table requests does not exist yet. Start the administration program once
// to create it." in "en", "pt" or "es" (any other code: "pt", as the programs do).
std::string missing_table_text(std::string_view table, std::string_view language);

}  // namespace tarnvik::db
