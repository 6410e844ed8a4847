#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

// One prepared SQLite statement, finalised on destruction. A failed prepare or bind is kept and
// returned by step(), so a caller checks one result per statement.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* database, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bindBlob(int index, const void* data, std::size_t size);

    // SQLITE_ROW, SQLITE_DONE or the (extended) error code.
    int step();

    std::int64_t columnInt(int column);
    std::string columnText(int column);
    std::vector<std::uint8_t> columnBlob(int column);

private:
    sqlite3_stmt* statement = nullptr;
    int failure = 0;
};

} // namespace platform
