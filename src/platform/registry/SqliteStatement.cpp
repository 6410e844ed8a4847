/*
 * Wraps the life of one SQLite statement: prepare, bind by chained calls, step, read columns,
 * finalise. The first error is remembered and turns the later binds into no-ops until step reports
 * it. Columns may be read only after step has returned SQLITE_ROW.
 */
#include "platform/registry/SqliteStatement.h"

#include <sqlite3.h>

namespace platform {

SqliteStatement::SqliteStatement(sqlite3* database, const char* sql) {
    const int rc = sqlite3_prepare_v2(database, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK)
        failure = rc;
}

// After a failed prepare the pointer is null, which sqlite3_finalize accepts.
SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement);
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    if (failure == 0)
        failure = sqlite3_bind_int64(statement, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // A null pointer would bind SQL NULL; an empty name is a real, empty text.
    if (failure == 0)
        failure = sqlite3_bind_text64(statement, index, text.empty() ? "" : text.data(), text.size(),
                                      SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const void* data, std::size_t size) {
    // A null pointer would bind SQL NULL, which a NOT NULL column rejects; a real address with
    // size 0 stores an empty blob.
    static const char nothing = 0;
    if (failure == 0)
        failure = sqlite3_bind_blob64(statement, index, size == 0 ? &nothing : data, size, SQLITE_TRANSIENT);
    return *this;
}

int SqliteStatement::step() {
    if (failure != 0)
        return failure;
    return sqlite3_step(statement);
}

std::int64_t SqliteStatement::columnInt(int column) {
    return sqlite3_column_int64(statement, column);
}

std::string SqliteStatement::columnText(int column) {
    const auto* text = sqlite3_column_text(statement, column);
    // The size is asked for after the text, since fetching the text may convert the value and
    // change its length.
    const int size = sqlite3_column_bytes(statement, column);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

std::vector<std::uint8_t> SqliteStatement::columnBlob(int column) {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    // SQLite returns null for an empty blob, which becomes an empty vector.
    return data != nullptr ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

} // namespace platform
