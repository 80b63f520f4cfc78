/*
 * Defines the two register kinds as data (statements, fields, checks and text keys) and the
 * database steps that work for any kind: reading rows for the list, checking and inserting a new
 * row, reading and editing one locked row with an audit entry, and deleting by register number.
 * Windows and dialogs pass a RegisterKind and the typed texts in field order, and get back rows or
 * an outcome with a status. The indices in insert_order, changed and fixed_field are all positions
 * in kind.fields.
 */
#include "admin/registers/registers.h"

#include "admin/registers/batch_product.h"
#include "admin/lang_data.h"
#include "common/db/schema.h"
#include "common/password.h"
#include "common/ui/widgets.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace tarnvik::admin {

namespace {

// Add-dialog rows of the employee register.
constexpr std::size_t EMPLOYEE_NAME = 0, EMPLOYEE_TOKEN = 1, EMPLOYEE_PASSWORD = 2;
// Add-dialog rows of the batch register.
constexpr std::size_t BATCH_DESCRIPTION = 0, BATCH_NUMBER = 1, BATCH_MOREINFOS = 2, BATCH_GTIN = 3,
                      BATCH_TARE = 4, BATCH_SHELF_LIFE = 5;

// The update binds changed (MOREINFOS, then DESCRIPTION), then the three product values from
// check_extra, then the register number, matching its six placeholders. NUMBER is the fixed field
// and is never updated. field_columns names the column that fills each dialog row.
const RegisterEdit BATCH_EDIT{
    .button_key = "batch_edit",
    .title_key = "batch_edit_title",
    .select_key = "batch_select_to_edit",
    .saved_key = "batch_edit_saved",
    .failure_key = "batch_edit_failed",
    .row_statement = "SELECT * FROM batch WHERE REGISTER = ?",
    .update_statement = "UPDATE batch SET MOREINFOS = ?, DESCRIPTION = ?, GTIN = ?, TARE = ?, SHELF_LIFE_DAYS = ? "
                        "WHERE REGISTER = ?",
    .changed = {BATCH_MOREINFOS, BATCH_DESCRIPTION},
    .fixed_field = BATCH_NUMBER,
    .field_columns = {"DESCRIPTION", "NUMBER", "MOREINFOS", "GTIN", "TARE", "SHELF_LIFE_DAYS"},
    .audit_name = "batch",
};

// Names match regardless of case, so "gtin" matches "GTIN".
bool equal_names(const std::string& column, const char* name) {
    return QString::fromStdString(column).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

// The dialog asks for name, token and password in that order, but insert_order binds token,
// password and name to the insert's placeholders. The password field is masked and hashed, and the
// list replaces the PASSWORD column with a mask.
const RegisterKind EMPLOYEE_REGISTER{
    .select_statement = "SELECT REGISTER, TOKEN, PASSWORD, NAME FROM users;",
    .insert_statement = "INSERT INTO users (TOKEN, PASSWORD, NAME) VALUES (?, ?, ?)",
    .delete_statement = "DELETE FROM users WHERE REGISTER = ?",
    .fields = {{"entry_name", "emp_name", nullptr},
               {"entry_username", nullptr, "Token: "},
               {"entry_password", "emp_password", nullptr, true, true}},
    .insert_order = {EMPLOYEE_TOKEN, EMPLOYEE_PASSWORD, EMPLOYEE_NAME},
    .masked_column = "PASSWORD",
    .list_columns = {},
    .check_before_insert = [](const std::vector<std::string>& typed) -> std::optional<QString> {
        // Compared as typed, before the password is hashed.
        if (typed.at(EMPLOYEE_TOKEN) == typed.at(EMPLOYEE_PASSWORD))
            return QStringLiteral("The password and token should be different");
        return std::nullopt;
    },
    .insert_failure_box = [](const std::string&) {
        return QStringLiteral("Could not register: verify database conection");
    },
    .insert_failure_output = nullptr,
    .check_extra = nullptr,
    .insert_extra_statement = nullptr,
    .edit = nullptr,
    .title_key = "emp_title",
    .list_key = "emp_registered",
    .add_key = "emp_add",
    .delete_key = "emp_delete",
    .column_keys = {"col_id", "col_user", "col_password", "col_name"},
    .delete_message_key = "emp_deletemessage",
    .delete_ask_key = "delete_ask",
    .delete_confirmation_key = "delete_confirmation",
    .not_found_key = "emp_not_found",
};

// The plain insert leaves the product columns out. When check_extra reports that something was
// typed, add_to_register switches to insert_extra_statement and appends GTIN, TARE and
// SHELF_LIFE_DAYS. list_columns picks columns by name, so the list still works on a table that
// lacks the product columns.
const RegisterKind BATCH_REGISTER{
    .select_statement = "SELECT * FROM batch;",
    .insert_statement = "INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION) VALUES (?, ?, ?)",
    .delete_statement = "DELETE FROM batch WHERE REGISTER = ?",
    .fields = {{"entry_batchinfo", "newbatch_description", nullptr},
               {"entry_batchnumber", "newbatch_number", nullptr},
               {"entry_moreinfos", "newbatch_moreinfos", nullptr},
               {"entry_gtin", "newbatch_gtin", nullptr, false, false, true},
               {"entry_tare", "newbatch_tare", nullptr, false, false, true},
               {"entry_shelf_life", "newbatch_shelf_life", nullptr, false, false, true}},
    .insert_order = {BATCH_NUMBER, BATCH_MOREINFOS, BATCH_DESCRIPTION},
    .masked_column = nullptr,
    // A table whose product columns could not be added still lists its batches.
    .list_columns = {{"REGISTER"}, {"NUMBER"}, {"MOREINFOS"}, {"DESCRIPTION"}, {"GTIN", true}, {"TARE", true},
                     {"SHELF_LIFE_DAYS", true}},
    .check_before_insert = nullptr,
    .insert_failure_box = [](const std::string& error) {
        return QStringLiteral("Could not register: ") + QString::fromStdString(error);
    },
    .insert_failure_output = [](const std::string& error) { return "Erro ao inserir no DB: " + error; },
    .check_extra = [](const std::vector<std::string>& typed, const std::string& language) {
        // Runs both for adding and for editing; a refusal stops either one before any statement
        // runs.
        const BatchProductCheck check = check_batch_product(language, typed.at(BATCH_NUMBER), typed.at(BATCH_GTIN),
                                                            typed.at(BATCH_TARE), typed.at(BATCH_SHELF_LIFE));
        return ExtraValues{check.refusal, product_parameters(check.product), check.product.given};
    },
    .insert_extra_statement =
        "INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION, GTIN, TARE, SHELF_LIFE_DAYS) VALUES (?, ?, ?, ?, ?, ?)",
    .edit = &BATCH_EDIT,
    .title_key = "batch_title",
    .list_key = "batch_registered",
    .add_key = "batch_new",
    .delete_key = "batch_delete",
    .column_keys = {"col_id", "col_batch_number", "col_more_infos", "col_description", "col_gtin", "col_tare",
                    "col_shelf_life"},
    .delete_message_key = "batch_deletemessage",
    .delete_ask_key = "deleteb_ask",
    .delete_confirmation_key = "deleteb_confirmation",
    .not_found_key = "batch_not_found",
};

// There are three paths: with list_columns, each row is rebuilt in that column order; with a
// masked column, that column is replaced; otherwise the rows are returned unchanged.
std::vector<db::Row> read_register(db::Connection& connection, const RegisterKind& kind) {
    auto result = connection.execute(kind.select_statement);
    if (!kind.list_columns.empty()) {
        auto names = std::make_shared<std::vector<std::string>>();
        std::vector<std::optional<std::size_t>> positions;
        for (const ListColumn& column : kind.list_columns) {
            names->emplace_back(column.name);
            std::optional<std::size_t> position;
            // If a name matches several columns, the last one is used; a name that matches none
            // leaves the position empty, so that cell is shown blank.
            for (std::size_t i = 0; i < result.columns->size(); ++i)
                if (equal_names((*result.columns)[i], column.name)) position = i;
            positions.push_back(position);
        }
        std::vector<db::Row> shown;
        shown.reserve(result.rows.size());
        for (const auto& row : result.rows) {
            std::vector<db::Value> values;
            for (std::size_t i = 0; i < positions.size(); ++i) {
                // Example: on a table without GTIN, that cell is an empty text. A present GTIN
                // that is NULL is also shown empty, because blank_when_null is set for it, but a
                // NULL in NUMBER stays NULL.
                const bool blank =
                    !positions[i] || (kind.list_columns[i].blank_when_null && row[*positions[i]].is_null());
                values.push_back(blank ? db::Value(std::string()) : row[*positions[i]]);
            }
            shown.emplace_back(std::move(values), names);
        }
        return shown;
    }
    if (!kind.masked_column) return std::move(result.rows);
    std::size_t masked = 0;
    while (masked < result.columns->size() && !equal_names((*result.columns)[masked], kind.masked_column))
        ++masked;
    std::vector<db::Row> shown;
    shown.reserve(result.rows.size());
    for (const auto& row : result.rows) {
        auto values = row.values();
        // Each row is copied with its password value replaced by the mask and keeps the result's
        // column names.
        values.at(masked) = db::Value(std::string(PASSWORD_MASK));
        shown.emplace_back(std::move(values), result.columns);
    }
    return shown;
}

std::optional<QString> typed_text_problem(const RegisterKind& kind, const std::string& language,
                                          const std::vector<QString>& typed) {
    for (std::size_t i = 0; i < kind.fields.size(); ++i) {
        // Fields are checked in order and only the first text that cannot be stored is reported.
        // typed must hold at least as many items as the kind has fields.
        if (ui::is_storable_text(typed.at(i))) continue;
        const RegisterField& field = kind.fields[i];
        const QString label = field.label_key ? lang_text(language, field.label_key)
                                              : QString::fromUtf8(field.fixed_label);
        // The label is trimmed and a trailing colon is removed, so "Token: " is named as "Token".
        return lang_text(language, "text_unstorable").arg(label.trimmed().remove(QRegularExpression(QStringLiteral(":$"))));
    }
    return std::nullopt;
}

AddOutcome add_to_register(db::Connection& connection, const RegisterKind& kind,
                           const std::vector<std::string>& typed_entries, const std::string& language) {
    std::vector<std::string> typed = typed_entries;
    // Padding with empty strings lets the checks index every field even when fewer texts came in.
    typed.resize(std::max(typed.size(), kind.fields.size()));
    if (kind.check_before_insert)
        if (auto refusal = kind.check_before_insert(typed))
            return {AddOutcome::Status::Refused, *refusal, {}};
    ExtraValues extra;
    if (kind.check_extra) {
        extra = kind.check_extra(typed, language);
        if (extra.refusal) return {AddOutcome::Status::Refused, *extra.refusal, {}};
    }

    std::vector<db::Param> values;
    std::size_t longest_hash = 0;
    // Values follow insert_order, not dialog order. A hashed field is bound as its hash, and the
    // length of the longest hash is kept for the width check.
    for (std::size_t field : kind.insert_order) {
        if (kind.fields.at(field).hashed) {
            std::string hash = hash_password(typed.at(field));
            longest_hash = std::max(longest_hash, hash.size());
            values.emplace_back(std::move(hash));
        } else {
            values.emplace_back(typed.at(field));
        }
    }
    // A cut hash would be stored without complaint by a lenient server, and that
    // employee could never sign in.
    if (longest_hash > 0) {
        // Example: a 60-character hash against a column that reports 50 is refused; a reported
        // width of 0 or less skips the check.
        const long long width = db::password_column_width(connection);
        if (width > 0 && width < static_cast<long long>(longest_hash))
            return {AddOutcome::Status::ColumnTooNarrow, {},
                    "users.PASSWORD holds " + std::to_string(width) + " characters"};
    }
    // Without the extra rows the insert stays the one of a table that lacks their columns.
    const char* insert = kind.insert_statement;
    // given is true when any product entry had text; then all three product values, nulls
    // included, are appended to fill the six placeholders.
    if (extra.given) {
        insert = kind.insert_extra_statement;
        values.insert(values.end(), extra.values.begin(), extra.values.end());
    }
    try {
        connection.execute(insert, values);
        // On a database error a rollback is tried, any failure of that rollback is ignored, and
        // the error text is returned as Failed.
        connection.commit();
    } catch (const db::DbError& error) {
        try {
            connection.rollback();
        } catch (const db::DbError&) {
            // The connection that refused the row may be gone; there is nothing left to undo.
        }
        return {AddOutcome::Status::Failed, {}, error.what()};
    }
    return {AddOutcome::Status::Stored, {}, {}};
}

std::optional<db::Row> read_register_row(db::Connection& connection, const RegisterKind& kind,
                                         long long register_number) {
    // Needs an edit section; only the first row returned is used.
    auto result = connection.execute(kind.edit->row_statement, {register_number});
    if (result.rows.empty()) return std::nullopt;
    return std::move(result.rows.front());
}

std::vector<QString> typed_from_row(const RegisterKind& kind, const db::Row& row) {
    std::vector<QString> typed;
    for (const char* column : kind.edit->field_columns) {
        // Values are looked up by column name, so row_statement must return every name in
        // field_columns; a NULL becomes an empty entry.
        const db::Value& value = row[column];
        typed.push_back(value.is_null() ? QString() : QString::fromStdString(value.display()));
    }
    return typed;
}

// Builds an ordered JSON object from one result row, with the column names as keys: integers and
// reals become numbers, NULL becomes null, and anything else becomes its display text.
std::string row_json(const db::Result& result, std::size_t row) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    const db::Row& values = result.rows.at(row);
    for (std::size_t i = 0; i < result.columns->size(); ++i) {
        const db::Value& value = values[i];
        auto& cell = object[(*result.columns)[i]];
        if (value.is_null())
            cell = nullptr;
        else if (value.is_integer())
            cell = value.integer();
        else if (value.is_real())
            cell = value.real();
        else
            cell = value.display();
    }
    // Replaced, not refused: a text the database handed back is never lost over one byte.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

EditOutcome edit_register(db::Connection& connection, const RegisterKind& kind, long long register_number,
                          const std::vector<std::string>& typed_entries, const std::string& language,
                          const std::string& actor) {
    const RegisterEdit& edit = *kind.edit;
    std::vector<std::string> typed = typed_entries;
    typed.resize(std::max(typed.size(), kind.fields.size()));
    if (kind.check_before_insert)
        if (auto refusal = kind.check_before_insert(typed)) return {EditOutcome::Status::Refused, *refusal, {}};
    ExtraValues extra;
    if (kind.check_extra) {
        extra = kind.check_extra(typed, language);
        if (extra.refusal) return {EditOutcome::Status::Refused, *extra.refusal, {}};
    }
    // The placeholders are filled with the changed fields, then the product values, then the
    // register number, in the update's order.
    std::vector<db::Param> values;
    for (std::size_t field : edit.changed) values.emplace_back(typed.at(field));
    values.insert(values.end(), extra.values.begin(), extra.values.end());
    values.emplace_back(register_number);

    // Reading the row FOR UPDATE inside the transaction locks it, so the before image in the audit
    // entry is the one that the update replaces.
    const std::string locked_row = std::string(edit.row_statement) + " FOR UPDATE";
    try {
        connection.begin();
        const auto before = connection.execute(locked_row, {register_number});
        // If the row was deleted after the list was read, the result is NotFound and the
        // transaction is rolled back.
        if (before.rows.empty()) {
            connection.rollback();
            return {EditOutcome::Status::NotFound, {}, {}};
        }
        connection.execute(edit.update_statement, values);
        // The after image is read within the same transaction; the update and the audit row are
        // committed together or rolled back together.
        const auto after = connection.execute(edit.row_statement, {register_number});
        connection.execute(
            "INSERT INTO register_audit (actor, action, register_table, register_id, before_values, after_values) "
            "VALUES (?, 'edit', ?, ?, ?, ?)",
            {actor, std::string(edit.audit_name), register_number, row_json(before, 0), row_json(after, 0)});
        connection.commit();
    } catch (const db::DbError& error) {
        try {
            connection.rollback();
        } catch (const db::DbError&) {
            // A lost connection took the transaction with it.
        }
        return {EditOutcome::Status::Failed, {}, error.what()};
    }
    return {EditOutcome::Status::Saved, {}, {}};
}

// Gives the name of the operating-system account running the program, for the audit entry: the
// password database first, then USER or LOGNAME, and otherwise the numeric uid.
std::string operating_system_account() {
    const uid_t uid = getuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may report no limit (a value of 0 or less); 16384 bytes are used then.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return found->pw_name;
    for (const char* variable : {"USER", "LOGNAME"})
        if (const char* name = std::getenv(variable); name && *name) return name;
    // Example: uid 1000 with no password entry and neither variable set gives "uid 1000".
    return "uid " + std::to_string(uid);
}

bool delete_from_register(db::Connection& connection, const RegisterKind& kind, long long register_number) {
    // Commits straight after the delete; returns true only if at least one row was removed.
    const auto result = connection.execute(kind.delete_statement, {register_number});
    connection.commit();
    return result.affected_rows > 0;
}

}  // namespace tarnvik::admin
