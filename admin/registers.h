#pragma once

#include "common/db/connection.h"

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::admin {

// One row of a register's add dialog.
struct RegisterField {
    const char* member;       // the entry's name, e.g. "entry_username"
    const char* label_key;    // LANG_DATA key of its label, or nullptr for a fixed label
    const char* fixed_label;  // the label in every language when there is no key
    bool masked = false;      // typed characters show as "*"
    bool hashed = false;      // stored as an Argon2id hash, never as typed
};

// Everything in which the employee register and the batch register differ. The
// windows and the database work below are shared and read only this.
struct RegisterKind {
    // Statements; the tables are made once at start-up (db::ensure_schema).
    const char* select_statement;
    const char* insert_statement;  // three bound parameters
    const char* delete_statement;  // the register number, bound as a whole number
    // Add-dialog rows top to bottom, and which of them the insert binds, in its order.
    std::vector<RegisterField> fields;
    std::array<std::size_t, 3> insert_order;
    // The column, by name, that the list shows as a fixed mask instead of what is stored.
    const char* masked_column;
    // The refusal (a box text) of what was typed, before anything is written; nullptr
    // when everything typed goes to the database.
    std::optional<QString> (*check_before_insert)(const std::vector<std::string>& typed);
    // How a refused insert is reported: the error box's text, and a line on standard
    // output (nullptr: none).
    QString (*insert_failure_box)(const std::string& error);
    std::string (*insert_failure_output)(const std::string& error);
    // Text keys of the register window, its list headings and its dialogs.
    const char* title_key;
    const char* list_key;
    const char* add_key;
    const char* delete_key;
    std::array<const char*, 4> column_keys;
    const char* delete_message_key;
    const char* delete_ask_key;
    const char* delete_confirmation_key;
    const char* not_found_key;  // "%1" stands for the register number
};

extern const RegisterKind EMPLOYEE_REGISTER;
extern const RegisterKind BATCH_REGISTER;

// What the list shows in place of every stored password.
inline constexpr const char* PASSWORD_MASK = "********";

// Every row of the register's table in the order the database returns them, its
// columns named in the list's order whatever their order in the table, with the mask
// in the masked column. Throws db::DbError.
std::vector<db::Row> read_register(db::Connection& connection, const RegisterKind& kind);

// The refusal (a box text in the language) of typed texts that could not be stored
// as typed (a character no field holds); nothing when every text can be. What is too
// long for its column is the database's to refuse.
std::optional<QString> typed_text_problem(const RegisterKind& kind, const std::string& language,
                                          const std::vector<QString>& typed);

struct AddOutcome {
    // ColumnTooNarrow: a users table made by an earlier system cannot hold a password
    // hash (the start-up could not widen it); nothing was stored.
    enum class Status { Stored, Refused, Failed, ColumnTooNarrow };
    Status status;
    QString refusal;    // Refused: the box text
    std::string error;  // Failed: the database's error text
};

// Checks what was typed, refuses a hash that the password column cannot hold, inserts
// and commits; a failed insert or commit is rolled back. Never changes the schema: a
// cluster would replicate that beside every Send.
// `typed` holds the add dialog's entries top to bottom, exactly as typed.
AddOutcome add_to_register(db::Connection& connection, const RegisterKind& kind,
                           const std::vector<std::string>& typed);

// Deletes the row with that register number and commits; false when no row had it.
// Throws db::DbError.
bool delete_from_register(db::Connection& connection, const RegisterKind& kind, long long register_number);

}  // namespace tarnvik::admin
