/*
 * Offers a registry of keys and values kept in one database file per hive, with status codes for
 * results. A public call checks its handle, splits a key path if it has one, and does its work in
 * a body run by withDatabase, which gets a cached or new connection from connect. The set of open
 * handles and the connection cache are shared by all threads under one mutex, which is released
 * before the body runs. Handles from regCreateKey and regOpenKey live until regCloseKey; the two
 * predefined keys are static objects and are never freed.
 */
#include "platform/registry/Registry.h"

#include "platform/files/Paths.h"
#include "platform/registry/RegistryDatabase.h"

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

namespace platform {

enum class Hive { CurrentUser, LocalMachine };

// What an HKEY points to. Hive, path and id together name a row, and the path is fixed at opening
// so that a handle stays with the same file even if the hive's location changes later.
struct RegistryKey {
    constexpr RegistryKey(Hive hive, bool predefined) : hive(hive), predefined(predefined) {}

    const Hive hive;
    const bool predefined;
    std::string path;    // the hive's file when the key was opened; predefined keys look it up each time
    std::int64_t id = 0; // row of the key in the hive; 0 is the hive's root
    bool writable = false;
};

namespace {

// Not constinit: clang cannot evaluate libstdc++'s std::string constructor at compile time.
RegistryKey currentUserKey{Hive::CurrentUser, true};
RegistryKey localMachineKey{Hive::LocalMachine, true};

// Process-wide state, never destroyed: handles may be used from static destructors of other files.
struct RegistryState {
    std::mutex mutex;
    std::unordered_set<RegistryKey*> openHandles; // so a closed or foreign handle gives 6
    // Open connections by hive file and kind, reused by every call: opening a connection, and
    // the recovery of the WAL index that the first connection of a process may need, cost more
    // than the calls themselves.
    struct Connection {
        std::string path;
        bool write;
        std::shared_ptr<RegistryDatabase> database;
    };
    // In order of insertion, which decides what is dropped first. Calls hold their own shared_ptr,
    // so dropping an entry does not close a connection still in use.
    std::vector<Connection> connections;
    pid_t owner = 0; // the process the connections belong to
    // Holds the parent's connections after a fork, so that their destructors do not run in the
    // child.
    std::vector<std::shared_ptr<RegistryDatabase>> abandoned;
};

RegistryState& state() {
    static auto* instance = new RegistryState;
    return *instance;
}

constexpr std::size_t kCachedConnections = 4; // both hives, for reading and for writing

// The pointer is only compared and looked up, not followed, so a closed handle can be tested. The
// lock ends with this check: a key must not be closed while another call still uses it.
bool isValid(HKEY key) {
    if (key == &currentUserKey || key == &localMachineKey)
        return true;
    if (key == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().openHandles.count(key) != 0;
}

// Counts the UTF-16 units of UTF-8 text, the unit of the name limits. Continuation bytes
// (10xxxxxx) add nothing: a two-byte "é" counts 1, a four-byte emoji counts 2.
std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (const unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0) // four-byte sequence: a surrogate pair
            ++units;
    }
    return units;
}

// Null, "" and "\" give no names and succeed, meaning the key itself. One trailing backslash is
// dropped, so "A\B\" gives A and B, while "\A" or a doubled backslash leaves an empty name and is
// refused.
int splitKeyPath(const char* path, std::vector<std::string>& names) {
    names.clear();
    std::string_view rest = path != nullptr ? path : "";
    if (!rest.empty() && rest.back() == '\\')
        rest.remove_suffix(1);
    if (rest.empty())
        return kRegSuccess;
    for (;;) {
        const std::size_t end = rest.find('\\');
        const std::string_view name = rest.substr(0, end);
        if (name.empty() || utf16Length(name) > kMaxKeyNameLength)
            return kRegInvalidParameter;
        names.emplace_back(name);
        if (end == std::string_view::npos)
            return kRegSuccess;
        rest.remove_prefix(end + 1);
    }
}

std::string hivePath(const RegistryKey* key) {
    if (!key->predefined)
        return key->path;
    return key->hive == Hive::LocalMachine ? Paths::systemHiveDatabase() : Paths::userHiveDatabase();
}

// The caller must hold the state's mutex. Read and write connections to the same file are separate
// entries.
bool findConnection(RegistryState& shared, const std::string& path, bool write,
                    std::shared_ptr<RegistryDatabase>& out) {
    for (const auto& connection : shared.connections) {
        if (connection.path == path && connection.write == write) {
            out = connection.database;
            return true;
        }
    }
    return false;
}

// A connection to the key's hive that can read, or also write. For reading it is null when the
// hive does not exist yet.
int connect(const RegistryKey* key, bool write, std::shared_ptr<RegistryDatabase>& out) {
    const std::string path = hivePath(key);
    RegistryState& shared = state();
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        // The process id differs on the first use and after a fork.
        if (shared.owner != getpid()) {
            // A forked child must not touch its parent's connections, not even to close them.
            for (auto& connection : shared.connections)
                shared.abandoned.push_back(std::move(connection.database));
            shared.connections.clear();
            shared.owner = getpid();
        }
        if (findConnection(shared, path, write, out))
            return kRegSuccess;
    }
    // Opened without the lock, so a slow open does not hold up other threads. Two threads may
    // therefore open the same hive at once, which is why the cache is searched again below.
    std::unique_ptr<RegistryDatabase> opened;
    const int status =
        RegistryDatabase::open(path, write, key->hive == Hive::LocalMachine ? 0644 : 0600, opened);
    out = std::move(opened);
    // Neither a missing hive nor a snapshot is cached. The next call opens again and so can find a
    // hive created in the meantime.
    if (status != kRegSuccess || out == nullptr || out->isSnapshot())
        return status;
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (findConnection(shared, path, write, out)) // another thread was quicker
        return kRegSuccess;
    // Drops the entry added first, however recently it was used.
    if (shared.connections.size() >= kCachedConnections)
        shared.connections.erase(shared.connections.begin());
    shared.connections.push_back({path, write, out});
    return kRegSuccess;
}

// Runs body with a connection to the key's hive; for reading, body may get null (no hive yet).
int withDatabase(const RegistryKey* key, bool write, const std::function<int(RegistryDatabase*)>& body) {
    // This reference keeps the connection alive while body runs, even if the cache drops it.
    std::shared_ptr<RegistryDatabase> database;
    const int status = connect(key, write, database);
    return status != kRegSuccess ? status : body(database.get());
}

// Decides both the kind of connection used to open the key and whether its values may be changed
// later.
bool asksForWriting(REGSAM access) {
    return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
}

const char* valueName(const char* name) {
    return name != nullptr ? name : "";
}

int makeHandle(HKEY parent, const std::vector<std::string>& names, bool write, bool create, HKEY* result,
               std::uint32_t* disposition) {
    // Owned here until it is registered, so an early return frees it.
    auto key = std::make_unique<RegistryKey>(parent->hive, false);
    key->path = hivePath(parent);
    key->writable = write;
    bool created = false;
    const int status = withDatabase(key.get(), write, [&](RegistryDatabase* database) -> int {
        // Before the hive file exists its root can still be opened, with id 0, but nothing below
        // it can.
        if (database == nullptr)
            return names.empty() ? kRegSuccess : kRegNotFound;
        if (create)
            return database->createPath(parent->id, names, key->id, created);
        return database->findPath(parent->id, names, key->id);
    });
    if (status != kRegSuccess)
        return status;
    if (disposition != nullptr)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    // Registered before ownership is released; from here on isValid accepts the handle.
    std::lock_guard<std::mutex> lock(state().mutex);
    state().openHandles.insert(key.get());
    *result = key.release();
    return kRegSuccess;
}

} // namespace

HKEY const HKEY_CURRENT_USER = &currentUserKey;
HKEY const HKEY_LOCAL_MACHINE = &localMachineKey;

namespace {

// The checks shared by creating and opening a key, then the handle.
int openOrCreate(HKEY key, const char* subKey, bool writable, bool create, HKEY* result,
                 std::uint32_t* disposition) {
    if (result == nullptr)
        return kRegInvalidParameter;
    *result = nullptr;
    if (!isValid(key))
        return kRegInvalidHandle;
    std::vector<std::string> names;
    const int status = splitKeyPath(subKey, names);
    if (status != kRegSuccess)
        return status;
    return makeHandle(key, names, writable, create, result, disposition);
}

} // namespace

// An existing key is opened instead, and disposition tells which happened. The handle is writable
// either way.
int regCreateKey(HKEY key, const char* subKey, HKEY* result, std::uint32_t* disposition) {
    return openOrCreate(key, subKey, true, true, result, disposition);
}

int regOpenKey(HKEY key, const char* subKey, REGSAM access, HKEY* result) {
    return openOrCreate(key, subKey, asksForWriting(access), false, result, nullptr);
}

int regCloseKey(HKEY key) {
    if (key == &currentUserKey || key == &localMachineKey)
        return kRegSuccess;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Erasing under the lock lets only one of two closing threads reach the delete; the other
        // gets kRegInvalidHandle.
        if (key == nullptr || state().openHandles.erase(key) == 0)
            return kRegInvalidHandle;
    }
    delete key;
    return kRegSuccess;
}

// With null data only the type and size are reported. Too small a buffer is left untouched and
// *size gets the length needed: for "abc" stored by regSetStringValue, a *size of 3 gives
// kRegMoreData and becomes 4. The type is filled in that case too.
int regQueryValue(HKEY key, const char* name, std::uint32_t* type, void* data, std::uint32_t* size) {
    if (!isValid(key))
        return kRegInvalidHandle;
    if (data != nullptr && size == nullptr)
        return kRegInvalidParameter;
    return withDatabase(key, false, [&](RegistryDatabase* database) -> int {
        if (database == nullptr)
            return kRegNotFound;
        std::uint32_t storedType = REG_NONE;
        std::vector<std::uint8_t> stored;
        const int status = database->queryValue(key->id, valueName(name), storedType, stored);
        if (status != kRegSuccess)
            return status;
        if (type != nullptr)
            *type = storedType;
        const auto needed = static_cast<std::uint32_t>(stored.size());
        if (data != nullptr && *size < needed) {
            *size = needed;
            return kRegMoreData;
        }
        // An empty value is skipped because an empty vector's data() may be null, which memcpy
        // does not allow.
        if (data != nullptr && needed > 0)
            std::memcpy(data, stored.data(), needed);
        if (size != nullptr)
            *size = needed;
        return kRegSuccess;
    });
}

int regSetValue(HKEY key, const char* name, std::uint32_t type, const void* data, std::uint32_t size) {
    if (!isValid(key))
        return kRegInvalidHandle;
    // Predefined keys carry no writable flag of their own and are let through.
    if (!key->predefined && !key->writable)
        return kRegAccessDenied;
    // Null data is accepted with size 0, which stores an empty value.
    if ((data == nullptr && size > 0) || utf16Length(valueName(name)) > kMaxValueNameLength)
        return kRegInvalidParameter;
    return withDatabase(key, true, [&](RegistryDatabase* database) -> int {
        return database->setValue(key->id, valueName(name), type, data, size);
    });
}

int regSetStringValue(HKEY key, const char* name, const std::string& text, std::uint32_t type) {
    // The extra byte stores the terminating NUL, so "abc" takes 4 bytes.
    return regSetValue(key, name, type, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

int regSetDwordValue(HKEY key, const char* name, std::uint32_t value) {
    // Stores the four bytes in the machine's own order.
    return regSetValue(key, name, REG_DWORD, &value, sizeof value);
}

int regDeleteValue(HKEY key, const char* name) {
    if (!isValid(key))
        return kRegInvalidHandle;
    if (!key->predefined && !key->writable)
        return kRegAccessDenied;
    return withDatabase(key, true, [&](RegistryDatabase* database) -> int {
        return database->deleteValue(key->id, valueName(name));
    });
}

int regEnumKey(HKEY key, std::uint32_t index, std::string& name) {
    if (!isValid(key))
        return kRegInvalidHandle;
    return withDatabase(key, false, [&](RegistryDatabase* database) -> int {
        // A hive that does not exist yet looks like an empty key, so a caller's loop ends
        // normally.
        if (database == nullptr)
            return kRegNoMoreItems;
        return database->subKeyAt(key->id, index, name);
    });
}

int regEnumValue(HKEY key, std::uint32_t index, std::string& name, std::uint32_t* type,
                 std::vector<std::uint8_t>* data) {
    if (!isValid(key))
        return kRegInvalidHandle;
    return withDatabase(key, false, [&](RegistryDatabase* database) -> int {
        if (database == nullptr)
            return kRegNoMoreItems;
        std::uint32_t storedType = REG_NONE;
        std::vector<std::uint8_t> stored;
        const int status = database->valueAt(key->id, index, name, storedType, stored);
        // On failure type and data keep what the caller had in them.
        if (status == kRegSuccess && type != nullptr)
            *type = storedType;
        if (status == kRegSuccess && data != nullptr)
            *data = std::move(stored);
        return status;
    });
}

int regDeleteKey(HKEY key, const char* subKey) {
    if (!isValid(key))
        return kRegInvalidHandle;
    std::vector<std::string> names;
    const int status = splitKeyPath(subKey, names);
    if (status != kRegSuccess)
        return status;
    // An empty path would mean the key itself, which cannot be deleted through its own handle.
    if (names.empty())
        return kRegInvalidParameter;
    // Only the last name is deleted, and the rest leads to its parent: for "A\B\C", A\B is looked
    // up and C is removed from it.
    const std::string last = names.back();
    names.pop_back();
    return withDatabase(key, true, [&](RegistryDatabase* database) -> int {
        std::int64_t parent = 0;
        const int found = database->findPath(key->id, names, parent);
        return found != kRegSuccess ? found : database->deleteKey(parent, last);
    });
}

} // namespace platform
