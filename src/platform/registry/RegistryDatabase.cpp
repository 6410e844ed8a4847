/*
 * Keeps a registry hive as rows in two SQLite tables: keys, each holding its parent's id, and
 * values, each holding its key's id. A writer lays the schema while opening; a reader may arrive
 * before the tables exist and looks again on later calls. The public operations take the
 * connection's lock, check that the key still exists and then run their statements. Changes do
 * this inside one write transaction, so no other process can come between check and change.
 * SQLite's result codes become Windows error numbers before they reach the caller.
 */
#include "platform/registry/RegistryDatabase.h"

#include "platform/registry/Registry.h"
#include "platform/registry/SqliteStatement.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Long enough for another process to finish any registry write; they are all short.
constexpr int kBusyTimeoutMilliseconds = 10000;

// AUTOINCREMENT keeps SQLite from giving a deleted key's id to a later key, so an old id is found
// missing instead of naming a different key. The NOCASE columns make the UNIQUE rules and the
// lookups ignore ASCII case. The version is set in the same transaction as the tables, so a reader
// that sees 1 can rely on them.
constexpr const char* kTableSchema = "CREATE TABLE IF NOT EXISTS registry_keys("
                                     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                     " parent INTEGER NOT NULL,"
                                     " name TEXT NOT NULL COLLATE NOCASE,"
                                     " UNIQUE(parent, name));"
                                     "CREATE TABLE IF NOT EXISTS registry_values("
                                     " key INTEGER NOT NULL,"
                                     " name TEXT NOT NULL COLLATE NOCASE,"
                                     " type INTEGER NOT NULL,"
                                     " data BLOB NOT NULL,"
                                     " UNIQUE(key, name));"
                                     "PRAGMA user_version = 1;";

// The low byte of an extended result code is its primary code: SQLITE_READONLY_DBMOVED is 1032,
// and 1032 & 0xff is 8, SQLITE_READONLY, which gives 5. A busy time-out falls to the default and
// gives 1016.
int databaseError(int rc) {
    switch (rc & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
        return kRegAccessDenied;
    default:
        return kRegIoFailed;
    }
}

int fileError(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT: // the hive's folder could not be made
        return kRegAccessDenied;
    default:
        return kRegIoFailed;
    }
}

// A URI that opens the file without locking or journal files. Used only for a reader that may not
// create the journal files of a hive whose writers have all gone: then the file alone is complete.
std::string immutableUri(const std::string& path) {
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '.' || c == '-' || c == '_') {
            uri += static_cast<char>(c);
        } else {
            // A percent sign, two hex digits and the NUL fill the four bytes. A '?' in the path
            // has to become %3F, or SQLite would read the rest as parameters. The unsigned loop
            // variable keeps bytes above 0x7F at two digits.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "?immutable=1";
}

sqlite3* openConnection(const std::string& name, int flags, int& rc) {
    sqlite3* connection = nullptr;
    rc = sqlite3_open_v2(name.c_str(), &connection, flags | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                         nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand out a connection even when opening fails, and it must be closed too;
        // closing null does nothing.
        sqlite3_close(connection);
        return nullptr;
    }
    // Later calls now return extended codes, so comparisons with a primary code need the low byte
    // only.
    sqlite3_extended_result_codes(connection, 1);
    sqlite3_busy_timeout(connection, kBusyTimeoutMilliseconds);
    // Keep the journal files when the last connection closes, so that users who may only read
    // the hive can still open it in WAL mode.
    int persist = 1;
    sqlite3_file_control(connection, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // In WAL mode this still keeps the hive whole after a crash; a sudden power loss may cost the
    // last writes, as with the lazy flushing of the Windows registry.
    sqlite3_exec(connection, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return connection;
}

} // namespace

RegistryDatabase::RegistryDatabase(sqlite3* connection, bool canWrite)
    : connection(connection), canWrite(canWrite) {}

// sqlite3_close refuses while a statement is not finalised; the statements here are locals of the
// operations, so none outlives its call.
RegistryDatabase::~RegistryDatabase() {
    sqlite3_close(connection);
}

int RegistryDatabase::open(const std::string& path, bool write, unsigned mode,
                           std::unique_ptr<RegistryDatabase>& out) {
    out.reset();
    if (write) {
        // O_EXCL makes exactly one process the creator, and only that one sets the mode; an
        // existing hive keeps the rights it has.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            fchmod(fd, mode); // the umask must not change who may read a hive
            ::close(fd);
        } else if (errno != EEXIST) {
            return fileError(errno);
        }
    } else {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0)
            return errno == ENOENT || errno == ENOTDIR ? kRegSuccess : fileError(errno);
    }

    int rc = SQLITE_OK;
    sqlite3* connection = openConnection(path, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, rc);
    if (connection == nullptr)
        return databaseError(rc);
    // SQLite falls back to a read-only connection when the file cannot be opened for writing, so a
    // successful open does not prove write access.
    if (write && sqlite3_db_readonly(connection, "main") == 1) {
        sqlite3_close(connection);
        return kRegAccessDenied;
    }
    // From here the object owns the connection, so the returns below close it unless it is moved
    // to out.
    std::unique_ptr<RegistryDatabase> database(new RegistryDatabase(connection, write));
    std::int64_t version = 0;
    if (write) {
        const int result = database->prepareSchema();
        if (result == kRegSuccess)
            out = std::move(database);
        return result;
    }
    // Opening a connection does not yet read the database; this first query is where journal files
    // that cannot be opened or created show up.
    rc = database->readSchemaVersion(version);
    const int primary = rc & 0xff;
    if (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) {
        // No journal files and no right to make them: nobody is writing, the file is complete.
        connection = openConnection(immutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, rc);
        if (connection == nullptr)
            return databaseError(rc);
        database.reset(new RegistryDatabase(connection, false));
        database->frozen = true;
        rc = database->readSchemaVersion(version);
    }
    if (rc != SQLITE_OK)
        return databaseError(rc);
    out = std::move(database);
    return kRegSuccess;
}

int RegistryDatabase::execute(const char* sql) {
    const int rc = sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? kRegSuccess : databaseError(rc);
}

// A new file has user_version 0, which counts as having no schema. When the query fails, version
// and hasSchema keep their old values.
int RegistryDatabase::readSchemaVersion(std::int64_t& version) {
    SqliteStatement query(connection, "PRAGMA user_version");
    const int rc = query.step();
    if (rc != SQLITE_ROW)
        return rc;
    version = query.columnInt(0);
    hasSchema = version >= 1;
    return SQLITE_OK;
}

bool RegistryDatabase::schemaReady() {
    // A reader may have come between the creation of the file and its schema.
    std::int64_t version = 0;
    if (!hasSchema)
        readSchemaVersion(version);
    return hasSchema;
}

// Reads the version twice: first outside a transaction, so that opening a finished hive needs no
// write lock, then again inside one, since two processes may both have read 0. The later one waits
// for the first, reads 1 and creates nothing.
int RegistryDatabase::prepareSchema() {
    std::int64_t version = 0;
    const int rc = readSchemaVersion(version);
    if (rc != SQLITE_OK)
        return databaseError(rc);
    if (hasSchema)
        return kRegSuccess;
    // SQLite cannot switch to WAL inside a transaction, so this has to come before BEGIN.
    int result = execute("PRAGMA journal_mode=WAL");
    if (result != kRegSuccess)
        return result;
    return inWriteTransaction([&]() -> int {
        const int read = readSchemaVersion(version);
        if (read != SQLITE_OK)
            return databaseError(read);
        if (hasSchema)
            return kRegSuccess;
        const int made = execute(kTableSchema);
        hasSchema = made == kRegSuccess;
        return made;
    });
}

// IMMEDIATE takes the write lock before body reads anything; with a plain BEGIN, a read followed
// by a write could fail at once if another process had written in between, whatever the busy
// time-out. A failed COMMIT is rolled back too, and the error that led there is returned.
// Transactions do not nest, so body must not call a method that starts one. Once threads share the
// connection, the caller must hold the mutex, or their statements would join this transaction.
int RegistryDatabase::inWriteTransaction(const std::function<int()>& body) {
    int result = execute("BEGIN IMMEDIATE");
    if (result != kRegSuccess)
        return result;
    result = body();
    if (result == kRegSuccess)
        result = execute("COMMIT");
    if (result != kRegSuccess)
        execute("ROLLBACK");
    return result;
}

// The mutex is recursive because the other operations call this while holding it. The root has no
// row and is accepted without a query; without tables no other id can exist.
int RegistryDatabase::checkKey(std::int64_t id) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (id == 0)
        return kRegSuccess;
    if (!schemaReady())
        return kRegKeyDeleted;
    SqliteStatement query(connection, "SELECT 1 FROM registry_keys WHERE id = ?");
    const int rc = query.bind(1, id).step();
    if (rc == SQLITE_ROW)
        return kRegSuccess;
    return rc == SQLITE_DONE ? kRegKeyDeleted : databaseError(rc);
}

// Takes no lock itself, so callers must hold it. id is written only on a match, and createPath
// relies on that.
int RegistryDatabase::findChild(std::int64_t parent, const std::string& name, std::int64_t& id) {
    if (!schemaReady())
        return kRegNotFound;
    SqliteStatement query(connection, "SELECT id FROM registry_keys WHERE parent = ? AND name = ?");
    const int rc = query.bind(1, parent).bind(2, name).step();
    if (rc == SQLITE_ROW) {
        id = query.columnInt(0);
        return kRegSuccess;
    }
    return rc == SQLITE_DONE ? kRegNotFound : databaseError(rc);
}

int RegistryDatabase::findPath(std::int64_t parent, const std::vector<std::string>& names, std::int64_t& id) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    int result = checkKey(parent);
    id = parent;
    for (const auto& name : names) {
        if (result != kRegSuccess)
            break;
        // The parent is passed by value, so id can be both the key searched and the result. With
        // Software as id 1 below the root and App as id 2 below that, id goes 0, 1, 2. An empty
        // list gives the parent itself.
        result = findChild(id, name, id);
    }
    return result;
}

// One transaction covers the whole path, so a failure half-way leaves none of the new keys behind.
int RegistryDatabase::createPath(std::int64_t parent, const std::vector<std::string>& names, std::int64_t& id,
                                 bool& created) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    created = false;
    return inWriteTransaction([&]() -> int {
        int result = checkKey(parent);
        id = parent;
        for (const auto& name : names) {
            if (result != kRegSuccess)
                break;
            // Reset for each name, so that only the last one counts: if Software exists and App
            // does not, inserting App leaves this true.
            created = false;
            result = findChild(id, name, id);
            if (result == kRegNotFound) {
                // After a miss id is still the parent, so the new row goes below it; its rowid
                // then becomes the parent for the next name.
                SqliteStatement insert(connection, "INSERT INTO registry_keys(parent, name) VALUES(?, ?)");
                const int rc = insert.bind(1, id).bind(2, name).step();
                result = rc == SQLITE_DONE ? kRegSuccess : databaseError(rc);
                id = sqlite3_last_insert_rowid(connection);
                created = true;
            }
        }
        return result;
    });
}

// The subkey check and both deletions share the write lock, so no other process can add a subkey
// in between and have it lose its parent.
int RegistryDatabase::deleteKey(std::int64_t parent, const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return inWriteTransaction([&]() -> int {
        std::int64_t id = 0;
        int result = checkKey(parent);
        if (result == kRegSuccess)
            result = findChild(parent, name, id);
        if (result != kRegSuccess)
            return result;
        SqliteStatement children(connection, "SELECT 1 FROM registry_keys WHERE parent = ? LIMIT 1");
        int rc = children.bind(1, id).step();
        if (rc == SQLITE_ROW)
            return kRegAccessDenied; // as on Windows: subkeys first
        if (rc != SQLITE_DONE)
            return databaseError(rc);
        // No foreign key links the tables, so the values must be deleted explicitly or their rows
        // would stay behind.
        SqliteStatement values(connection, "DELETE FROM registry_values WHERE key = ?");
        rc = values.bind(1, id).step();
        if (rc != SQLITE_DONE)
            return databaseError(rc);
        SqliteStatement key(connection, "DELETE FROM registry_keys WHERE id = ?");
        rc = key.bind(1, id).step();
        return rc == SQLITE_DONE ? kRegSuccess : databaseError(rc);
    });
}

// Each call counts from the start of the sorted list, so indices shift when subkeys are added or
// deleted between calls. App, beta and Core come in that order, whereas a case-sensitive order
// would put beta last.
int RegistryDatabase::subKeyAt(std::int64_t id, std::uint32_t index, std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int result = checkKey(id);
    if (result != kRegSuccess)
        return result;
    if (!schemaReady())
        return kRegNoMoreItems;
    SqliteStatement query(connection,
                          "SELECT name FROM registry_keys WHERE parent = ? ORDER BY name LIMIT 1 OFFSET ?");
    const int rc = query.bind(1, id).bind(2, static_cast<std::int64_t>(index)).step();
    if (rc == SQLITE_ROW) {
        name = query.columnText(0);
        return kRegSuccess;
    }
    return rc == SQLITE_DONE ? kRegNoMoreItems : databaseError(rc);
}

// type and data are written only when a row is found.
int RegistryDatabase::queryValue(std::int64_t key, std::string_view name, std::uint32_t& type,
                                 std::vector<std::uint8_t>& data) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int result = checkKey(key);
    if (result != kRegSuccess)
        return result;
    if (!schemaReady())
        return kRegNotFound;
    SqliteStatement query(connection, "SELECT type, data FROM registry_values WHERE key = ? AND name = ?");
    const int rc = query.bind(1, key).bind(2, name).step();
    if (rc == SQLITE_ROW) {
        type = static_cast<std::uint32_t>(query.columnInt(0));
        data = query.columnBlob(1);
        return kRegSuccess;
    }
    return rc == SQLITE_DONE ? kRegNotFound : databaseError(rc);
}

// The key is checked inside the transaction; otherwise another process could delete it first and
// the new value would belong to no key.
int RegistryDatabase::setValue(std::int64_t key, std::string_view name, std::uint32_t type, const void* data,
                               std::size_t size) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return inWriteTransaction([&]() -> int {
        const int result = checkKey(key);
        if (result != kRegSuccess)
            return result;
        // An update keeps the row, so the value keeps its name and its place in the enumeration.
        SqliteStatement upsert(connection,
                               "INSERT INTO registry_values(key, name, type, data) VALUES(?, ?, ?, ?)"
                               " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type,"
                               " data = excluded.data");
        // Widening the type to 64 bits stores even 0xFFFFFFFF as a positive number, and the casts
        // on reading give it back unchanged.
        const int rc = upsert.bind(1, key)
                           .bind(2, name)
                           .bind(3, static_cast<std::int64_t>(type))
                           .bindBlob(4, data, size)
                           .step();
        return rc == SQLITE_DONE ? kRegSuccess : databaseError(rc);
    });
}

int RegistryDatabase::deleteValue(std::int64_t key, std::string_view name) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return inWriteTransaction([&]() -> int {
        const int result = checkKey(key);
        if (result != kRegSuccess)
            return result;
        SqliteStatement erase(connection, "DELETE FROM registry_values WHERE key = ? AND name = ?");
        const int rc = erase.bind(1, key).bind(2, name).step();
        if (rc != SQLITE_DONE)
            return databaseError(rc);
        // DELETE ends with SQLITE_DONE even when nothing matched, so the row count decides. The
        // lock keeps another thread from changing that count first.
        return sqlite3_changes(connection) > 0 ? kRegSuccess : kRegNotFound;
    });
}

// An update keeps its rowid, but a value deleted and set again moves to the end. The index is an
// offset in that order: with three values, 2 gives the last one and 3 finds no row.
int RegistryDatabase::valueAt(std::int64_t key, std::uint32_t index, std::string& name, std::uint32_t& type,
                              std::vector<std::uint8_t>& data) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int result = checkKey(key);
    if (result != kRegSuccess)
        return result;
    if (!schemaReady())
        return kRegNoMoreItems;
    SqliteStatement query(
        connection,
        "SELECT name, type, data FROM registry_values WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?");
    const int rc = query.bind(1, key).bind(2, static_cast<std::int64_t>(index)).step();
    if (rc == SQLITE_ROW) {
        name = query.columnText(0);
        type = static_cast<std::uint32_t>(query.columnInt(1));
        data = query.columnBlob(2);
        return kRegSuccess;
    }
    return rc == SQLITE_DONE ? kRegNoMoreItems : databaseError(rc);
}

} // namespace platform
