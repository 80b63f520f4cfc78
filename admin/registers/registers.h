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
    // Named for screen readers by the label's English text in every language, so that
    // scripts driving the dialog find it whatever the language.
    bool english_access_name = false;
};

// A column of a register's list. `blank_when_null`: a missing value shows as an empty
// cell, not as "None".
struct ListColumn {
    const char* name;
    bool blank_when_null = false;
};

// Rows after the insert's three that only some rows fill: checked and turned into
// the values they are stored as, or refused with a box text in `language`.
struct ExtraValues {
    std::optional<QString> refusal;
    std::vector<db::Param> values;
    bool given = false;  // false: the row is inserted without them, as before they existed
};

// How a register's rows are edited: the list window's Edit button opens the add
// dialog filled with the selected row, one field fixed, and saving writes an audit row.
struct RegisterEdit {
    const char* button_key;
    const char* title_key;
    const char* select_key;  // the box asking to select a row first
    const char* saved_key;
    const char* failure_key;  // followed by the database's error text
    // One row by register number, every column; `FOR UPDATE` is added while editing.
    const char* row_statement;
    // Sets the `changed` fields, then the extra values, WHERE the register number.
    const char* update_statement;
    std::vector<std::size_t> changed;
    std::size_t fixed_field;               // shown read-only, never written
    std::vector<const char*> field_columns;  // the column each add-dialog row is filled from
    const char* audit_name;                // register_audit.register_table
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
    // The list's columns by name, whatever their order in the table; a column the table
    // lacks shows empty. Empty: the select statement's columns as they come.
    std::vector<ListColumn> list_columns;
    // The refusal (a box text) of what was typed, before anything is written; nullptr
    // when everything typed goes to the database.
    std::optional<QString> (*check_before_insert)(const std::vector<std::string>& typed);
    // How a refused insert is reported: the error box's text, and a line on standard
    // output (nullptr: none).
    QString (*insert_failure_box)(const std::string& error);
    std::string (*insert_failure_output)(const std::string& error);
    // The rows after the insert's three; nullptr when there are none.
    ExtraValues (*check_extra)(const std::vector<std::string>& typed, const std::string& language) = nullptr;
    // The insert with the extra values after its three parameters.
    const char* insert_extra_statement = nullptr;
    const RegisterEdit* edit = nullptr;
    // Text keys of the register window, its list headings and its dialogs.
    const char* title_key;
    const char* list_key;
    const char* add_key;
    const char* delete_key;
    std::vector<const char*> column_keys;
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
// `typed` holds the add dialog's entries top to bottom, exactly as typed; entries left
// off at the end count as empty. Refusals are worded in `language`.
AddOutcome add_to_register(db::Connection& connection, const RegisterKind& kind,
                           const std::vector<std::string>& typed, const std::string& language = "pt");

// One row by register number with every column, or nothing. Throws db::DbError.
std::optional<db::Row> read_register_row(db::Connection& connection, const RegisterKind& kind,
                                         long long register_number);

// The add dialog's entries filled from a row: NULL as empty, everything else as the list
// shows it.
std::vector<QString> typed_from_row(const RegisterKind& kind, const db::Row& row);

struct EditOutcome {
    enum class Status { Saved, Refused, NotFound, Failed };
    Status status;
    QString refusal;    // Refused: the box text
    std::string error;  // Failed: the database's error text
};

// Checks what was typed as Create does, then in one transaction updates the row and
// adds a register_audit row (`actor`, "edit", the row's columns before and after as
// JSON objects); a failure of either rolls both back. The fixed field is never written.
EditOutcome edit_register(db::Connection& connection, const RegisterKind& kind, long long register_number,
                          const std::vector<std::string>& typed, const std::string& language,
                          const std::string& actor);

// The row's columns as one JSON object: numbers as numbers, NULL as null, the rest as
// the texts the list shows.
std::string row_json(const db::Result& result, std::size_t row);

// The operating-system account running this program: the password database's name of
// the real user, else $USER, else $LOGNAME, else "uid <n>".
std::string operating_system_account();

// Deletes the row with that register number and commits; false when no row had it.
// Throws db::DbError.
bool delete_from_register(db::Connection& connection, const RegisterKind& kind, long long register_number);

}  // namespace tarnvik::admin
