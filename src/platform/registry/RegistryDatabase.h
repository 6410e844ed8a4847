#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace platform {

// One connection to the SQLite file of a registry hive. Keys form a tree of rows (the hive's root
// is id 0 and has no row); key and value names compare without regard to ASCII case and keep the
// case they were created with. Results are Windows error numbers. Threads may share a connection
// (each operation holds its lock); connections must not be used across fork().
class RegistryDatabase {
public:
    // Opens the hive at path. For writing, a missing file is created with the given mode (owned by
    // the caller) and the schema is laid; 5 when the hive cannot be written. For reading, a missing
    // hive gives 0 and a null database, which the caller treats as an empty hive.
    static int open(const std::string& path, bool write, unsigned mode,
                    std::unique_ptr<RegistryDatabase>& out);

    ~RegistryDatabase();
    RegistryDatabase(const RegistryDatabase&) = delete;
    RegistryDatabase& operator=(const RegistryDatabase&) = delete;

    bool writable() const { return canWrite; }
    // A reader that could not take part in WAL locking sees the file as it was when opened.
    bool isSnapshot() const { return frozen; }

    // 0 when the key exists (the root always does), 1018 when it was deleted.
    int checkKey(std::int64_t id);
    // Walks names below parent: 0 with the key's id, 2 when one is missing, 1018 when parent was deleted.
    int findPath(std::int64_t parent, const std::vector<std::string>& names, std::int64_t& id);
    // The same, creating missing keys in one transaction; created tells whether the last one is new.
    int createPath(std::int64_t parent, const std::vector<std::string>& names, std::int64_t& id,
                   bool& created);
    // Deletes the key and its values: 2 when missing, 5 when it has subkeys.
    int deleteKey(std::int64_t parent, const std::string& name);
    // Subkeys are listed by name without regard to case; 259 past the last one.
    int subKeyAt(std::int64_t id, std::uint32_t index, std::string& name);

    int queryValue(std::int64_t key, std::string_view name, std::uint32_t& type,
                   std::vector<std::uint8_t>& data);
    int setValue(std::int64_t key, std::string_view name, std::uint32_t type, const void* data,
                 std::size_t size);
    int deleteValue(std::int64_t key, std::string_view name);
    // Values are listed in the order they were first set; 259 past the last one.
    int valueAt(std::int64_t key, std::uint32_t index, std::string& name, std::uint32_t& type,
                std::vector<std::uint8_t>& data);

private:
    RegistryDatabase(sqlite3* connection, bool canWrite);
    int prepareSchema();
    bool schemaReady();
    int readSchemaVersion(std::int64_t& version); // a SQLite result code
    int execute(const char* sql);
    // Runs body inside BEGIN IMMEDIATE ... COMMIT; rolls back when it returns non-zero.
    int inWriteTransaction(const std::function<int()>& body);
    int findChild(std::int64_t parent, const std::string& name, std::int64_t& id);

    sqlite3* connection;
    bool canWrite;
    bool hasSchema = false;
    bool frozen = false;
    std::recursive_mutex mutex;
};

} // namespace platform
