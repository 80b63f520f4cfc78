/*
 * Defines the employee and batch register kinds as data, plus the database steps every register
 * window and add dialog share. These steps are reading a register with an optional masked column,
 * checking typed text, inserting with password hashing and a column-width check, and deleting by
 * register number. The row indices in the unnamed namespace tie each kind's fields to its
 * insert_order and its check.
 */
#include "admin/registers.h"

#include "admin/lang_data.h"
#include "common/db/schema.h"
#include "common/password.h"
#include "common/ui/widgets.h"

#include <QRegularExpression>

#include <algorithm>

namespace tarnvik::admin {

namespace {

// Add-dialog rows of the employee register.
constexpr std::size_t EMPLOYEE_NAME = 0, EMPLOYEE_TOKEN = 1, EMPLOYEE_PASSWORD = 2;
// Add-dialog rows of the batch register.
constexpr std::size_t BATCH_DESCRIPTION = 0, BATCH_NUMBER = 1, BATCH_MOREINFOS = 2;

// The comparison ignores case, so a column named "password" matches "PASSWORD".
bool equal_names(const std::string& column, const char* name) {
    return QString::fromStdString(column).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Rows run name, token, password. insert_order {1, 2, 0} binds token, password and name to the
// three placeholders in that order. Only the password row is masked and hashed.
const RegisterKind EMPLOYEE_REGISTER{
    .select_statement = "SELECT REGISTER, TOKEN, PASSWORD, NAME FROM users;",
    .insert_statement = "INSERT INTO users (TOKEN, PASSWORD, NAME) VALUES (?, ?, ?)",
    .delete_statement = "DELETE FROM users WHERE REGISTER = ?",
    .fields = {{"entry_name", "emp_name", nullptr},
               {"entry_username", nullptr, "Token: "},
               {"entry_password", "emp_password", nullptr, true, true}},
    .insert_order = {EMPLOYEE_TOKEN, EMPLOYEE_PASSWORD, EMPLOYEE_NAME},
    .masked_column = "PASSWORD",
    .check_before_insert = [](const std::vector<std::string>& typed) -> std::optional<QString> {
        // Compared as typed, before the password is hashed.
        if (typed.at(EMPLOYEE_TOKEN) == typed.at(EMPLOYEE_PASSWORD))
            return QStringLiteral("The password and token should be different");
        return std::nullopt;
    },
    .insert_failure_box = [](const std::string&) {
        // The database's error text is ignored; the box is fixed.
        return QStringLiteral("Could not register: verify database conection");
    },
    .insert_failure_output = nullptr,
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

// Rows run description, number, more infos. insert_order {1, 2, 0} binds NUMBER, MOREINFOS and
// DESCRIPTION, with no check and no mask.
const RegisterKind BATCH_REGISTER{
    .select_statement = "SELECT REGISTER, NUMBER, MOREINFOS, DESCRIPTION FROM batch;",
    .insert_statement = "INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION) VALUES (?, ?, ?)",
    .delete_statement = "DELETE FROM batch WHERE REGISTER = ?",
    .fields = {{"entry_batchinfo", "newbatch_description", nullptr},
               {"entry_batchnumber", "newbatch_number", nullptr},
               {"entry_moreinfos", "newbatch_moreinfos", nullptr}},
    .insert_order = {BATCH_NUMBER, BATCH_MOREINFOS, BATCH_DESCRIPTION},
    .masked_column = nullptr,
    .check_before_insert = nullptr,
    .insert_failure_box = [](const std::string& error) {
        // The database's error text is appended to the box.
        return QStringLiteral("Could not register: ") + QString::fromStdString(error);
    },
    .insert_failure_output = [](const std::string& error) { return "Erro ao inserir no DB: " + error; },
    .title_key = "batch_title",
    .list_key = "batch_registered",
    .add_key = "batch_new",
    .delete_key = "batch_delete",
    .column_keys = {"col_id", "col_batch_number", "col_more_infos", "col_description"},
    .delete_message_key = "batch_deletemessage",
    .delete_ask_key = "deleteb_ask",
    .delete_confirmation_key = "deleteb_confirmation",
    .not_found_key = "batch_not_found",
};

std::vector<db::Row> read_register(db::Connection& connection, const RegisterKind& kind) {
    auto result = connection.execute(kind.select_statement);
    // A kind with no masked column gets the rows exactly as selected.
    if (!kind.masked_column) return std::move(result.rows);
    std::size_t masked = 0;
    // Finds the masked column's index by name among the result's columns.
    while (masked < result.columns->size() && !equal_names((*result.columns)[masked], kind.masked_column))
        ++masked;
    std::vector<db::Row> shown;
    shown.reserve(result.rows.size());
    for (const auto& row : result.rows) {
        auto values = row.values();
        // Each row is rebuilt with the mask in place of the stored value and keeps the shared
        // column names.
        values.at(masked) = db::Value(std::string(PASSWORD_MASK));
        shown.emplace_back(std::move(values), result.columns);
    }
    return shown;
}

std::optional<QString> typed_text_problem(const RegisterKind& kind, const std::string& language,
                                          const std::vector<QString>& typed) {
    // Stops at the first unstorable text in field order. typed must hold a text for every field,
    // or at() throws.
    for (std::size_t i = 0; i < kind.fields.size(); ++i) {
        if (ui::is_storable_text(typed.at(i))) continue;
        const RegisterField& field = kind.fields[i];
        const QString label = field.label_key ? lang_text(language, field.label_key)
                                              : QString::fromUtf8(field.fixed_label);
        // The label is trimmed and one trailing colon removed, so "Token: " becomes "Token".
        return lang_text(language, "text_unstorable").arg(label.trimmed().remove(QRegularExpression(QStringLiteral(":$"))));
    }
    return std::nullopt;
}

AddOutcome add_to_register(db::Connection& connection, const RegisterKind& kind,
                           const std::vector<std::string>& typed) {
    // The check sees the raw typed text, before any hashing.
    if (kind.check_before_insert)
        if (auto refusal = kind.check_before_insert(typed))
            return {AddOutcome::Status::Refused, *refusal, {}};

    std::vector<db::Param> values;
    std::size_t longest_hash = 0;
    // Builds the parameters in insert order, putting hash_password's output in place of each
    // hashed field and tracking the longest hash.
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
        // The width is checked only when something was hashed, and a width of zero or less skips
        // it. For example, width 60 with a 97-character hash returns ColumnTooNarrow with
        // "users.PASSWORD holds 60 characters".
        const long long width = db::password_column_width(connection);
        if (width > 0 && width < static_cast<long long>(longest_hash))
            return {AddOutcome::Status::ColumnTooNarrow, {},
                    "users.PASSWORD holds " + std::to_string(width) + " characters"};
    }
    try {
        // An exception from the insert or from the commit takes the rollback path.
        connection.execute(kind.insert_statement, values);
        connection.commit();
    } catch (const db::DbError& error) {
        try {
            connection.rollback();
        } catch (const db::DbError&) {
            // The connection that refused the row may be gone; there is nothing left to undo.
        }
        // The database's message becomes the outcome's error text.
        return {AddOutcome::Status::Failed, {}, error.what()};
    }
    return {AddOutcome::Status::Stored, {}, {}};
}

bool delete_from_register(db::Connection& connection, const RegisterKind& kind, long long register_number) {
    // The register number is the only bound parameter. The commit runs even when no row matched,
    // and then affected_rows of 0 gives false.
    const auto result = connection.execute(kind.delete_statement, {register_number});
    connection.commit();
    return result.affected_rows > 0;
}

}  // namespace tarnvik::admin
