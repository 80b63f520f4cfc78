/*
 * Brings the database's tables to the shape the programs expect, and turns missing-table errors
 * into table names and texts for the user. ensure_schema probes each listed table and creates only
 * the missing ones, returning those it could not read or create for lack of a right. For an owner
 * other than Station it then adds listed columns, column defaults and indexes, and widens the
 * password column, each only after information_schema shows it absent or different. Other errors
 * go up to the caller.
 */
#include "common/db/schema.h"

#include <mysqld_error.h>

#include <algorithm>
#include <cctype>

namespace tarnvik::db {

namespace {

// The server's codes for a right the account lacks; ensure_schema records these as a missing table
// instead of failing.
bool is_missing_right(unsigned code) {
    return code == ER_TABLEACCESS_DENIED_ERROR || code == ER_DBACCESS_DENIED_ERROR ||
           code == ER_SPECIFIC_ACCESS_DENIED_ERROR || code == ER_COLUMNACCESS_DENIED_ERROR ||
           code == ER_ACCESS_DENIED_ERROR;
}

}  // namespace

std::vector<MissingTable> ensure_schema(Connection& connection, SchemaOwner owner) {
    struct Table {
        const char* name;
        const char* statement;
        bool station_writes;
    };
    constexpr Table tables[] = {
        {"users", schema::CREATE_USERS, false},
        {"batch", schema::CREATE_BATCH, false},
        {"requests", schema::CREATE_REQUESTS, true},
        {"audit_log", schema::CREATE_AUDIT_LOG, true},
        {"weighing_details", schema::CREATE_WEIGHING_DETAILS, true},
        {"register_audit", schema::CREATE_REGISTER_AUDIT, false},
        {"shipments", schema::CREATE_SHIPMENTS, false},
        {"pallets", schema::CREATE_PALLETS, false},
        {"pallet_boxes", schema::CREATE_PALLET_BOXES, false},
        {"sscc_serials", schema::CREATE_SSCC_SERIALS, false},
        {"partner_keys", schema::CREATE_PARTNER_KEYS, false},
    };
    std::vector<MissingTable> missing;
    for (const auto& [table, statement, station_writes] : tables) {
        // A Station owner handles only the tables marked station_writes and skips every other one.
        if (owner == SchemaOwner::Station && !station_writes) continue;
        try {
            // LIMIT 0 reads no rows but still fails when the table is absent or unreadable, which
            // tells the cases apart without reading any data.
            connection.execute("SELECT 1 FROM " + std::string(table) + " LIMIT 0");
            continue;
        } catch (const DbError& error) {
            if (error.code() != ER_NO_SUCH_TABLE) {
                if (!is_missing_right(error.code())) throw;
                // The probe itself was refused, so the table may well exist: the entry's flag is
                // false and no CREATE is tried.
                missing.push_back({table, error.what(), false});
                continue;
            }
        }
        try {
            // Reached only after ER_NO_SUCH_TABLE, so CREATE is never sent for a table that is
            // already there.
            connection.execute(statement);
        } catch (const DbError& error) {
            if (!is_missing_right(error.code())) throw;
            // Flag true: the table is known to be missing, and this account may not create it.
            missing.push_back({table, error.what(), true});
        }
    }
    // A Station owner stops here and leaves columns, defaults, indexes and the password width to
    // the other owners.
    if (owner == SchemaOwner::Station) return missing;
    for (const schema::AddedColumn& added : schema::ADDED_COLUMNS) {
        try {
            const auto present = connection.execute(
                "SELECT 1 FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND "
                "COLUMN_NAME = ?",
                {std::string(added.table), std::string(added.column)});
            // The column is added only when information_schema has no row for it, so running this
            // again changes nothing.
            if (present.rows.empty()) connection.execute(added.statement);
        } catch (const DbError& error) {
            // The table is missing or may not be changed: the programs read what is there.
            if (classify(error) != ErrorKind::Refused) throw;
        }
    }
    for (const schema::ColumnDefault& wanted : schema::COLUMN_DEFAULTS) {
        try {
            const auto found = connection.execute(
                "SELECT COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                "TABLE_NAME = ? AND COLUMN_NAME = ?",
                {std::string(wanted.table), std::string(wanted.column)});
            // No row means the column does not exist, and nothing is changed for it.
            if (found.rows.empty()) continue;
            const db::Value& present = found.rows.front()[0];
            std::string text = present.is_null() ? std::string() : present.display();
            // The reported default is lowercased and then must start with default_prefix (rfind at
            // 0 is a starts-with test), so a prefix matches only if it is written in lowercase. A
            // NULL default is compared as empty text.
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (text.rfind(wanted.default_prefix, 0) != 0) connection.execute(wanted.statement);
        } catch (const DbError& error) {
            if (classify(error) != ErrorKind::Refused) throw;
        }
    }
    for (const schema::AddedIndex& added : schema::ADDED_INDEXES) {
        try {
            const auto present = connection.execute(
                "SELECT 1 FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND "
                "INDEX_NAME = ? LIMIT 1",
                {std::string(added.table), std::string(added.index)});
            // As with columns, the index is created only when STATISTICS lists none of that name
            // on the table.
            if (present.rows.empty()) connection.execute(added.statement);
        } catch (const DbError& error) {
            if (classify(error) != ErrorKind::Refused) throw;
        }
    }
    try {
        const long long width = password_column_width(connection);
        // A width of 0 (column not found, or no integer length) leaves the column alone; only a
        // known width below PASSWORD_COLUMN_WIDTH is widened.
        if (width > 0 && width < schema::PASSWORD_COLUMN_WIDTH) connection.execute(schema::WIDEN_PASSWORD_COLUMN);
    } catch (const DbError& error) {
        // Employees keep signing in with what is stored; adding one is refused until then.
        if (classify(error) != ErrorKind::Refused) throw;
    }
    return missing;
}

long long password_column_width(Connection& connection) {
    const auto rows = connection.execute(
        "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'users' AND COLUMN_NAME = 'PASSWORD'").rows;
    // CHARACTER_MAXIMUM_LENGTH is NULL for a column without a character length, and that gives 0
    // here, the same as a missing column.
    if (rows.empty() || !rows.front()[0].is_integer()) return 0;
    return rows.front()[0].integer();
}

std::optional<std::string> missing_table(const DbError& error) {
    if (error.code() != ER_NO_SUCH_TABLE) return std::nullopt;
    // "Table 'schema.table' doesn't exist"
    const std::string& message = error.message();
    const auto open = message.find('\'');
    // For "Table 'shop.pallets' doesn't exist" the quotes sit at 6 and 19, so the quoted text is
    // the 12 characters shop.pallets, and the part after the last dot, pallets, is returned.
    const auto close = open == std::string::npos ? std::string::npos : message.find('\'', open + 1);
    // A message without two quotes gives nothing rather than a guessed name.
    if (close == std::string::npos) return std::nullopt;
    const std::string qualified = message.substr(open + 1, close - open - 1);
    const auto dot = qualified.rfind('.');
    // Without a dot, the whole quoted text is the name.
    return dot == std::string::npos ? qualified : qualified.substr(dot + 1);
}

std::string missing_table_text(std::string_view table, std::string_view language) {
    const std::string name(table);
    if (language == "en")
        return "The table " + name + " does not exist yet. Start the administration program once to create it.";
    if (language == "es")
        return "La tabla " + name + " todavía no existe. Inicie el programa de administración una vez para crearla.";
    // Any language other than en and es gets the Portuguese text.
    return "A tabela " + name + " ainda não existe. Inicie o programa de administração uma vez para criá-la.";
}

}  // namespace tarnvik::db
