#pragma once

// The Windows registry, kept in SQLite: one database file per hive. HKEY_LOCAL_MACHINE is shared
// by the whole machine (Paths::systemHiveDatabase(); created by root with mode 0644, so other
// users may read it but not write it); HKEY_CURRENT_USER belongs to the calling user
// (Paths::userHiveDatabase(); mode 0600). Hives run in WAL mode with a busy time-out, so several
// processes (the program, the service, a child) use one hive at the same time.
//
// Key paths are separated by backslashes ("Software\\Vendor\\App"); one trailing backslash is
// ignored, an empty component is an invalid parameter. Key and value names compare without regard
// to the case of ASCII letters and keep the case they were created with. Names are UTF-8; their
// length is counted in UTF-16 units, as on Windows: at most 255 for one key name component, 16383
// for a value name. The empty value name (or a null one) is the key's default value.
//
// Every function returns a Windows error number (RegistryStatus). A process keeps one connection
// per hive and kind of access and serialises its calls on it; a child made by fork() opens its own
// (fork while another thread is inside a call is not supported). A handle may be used from several
// threads; closing it while another thread uses it is an error of the caller, as on Windows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct RegistryKey;
using HKEY = RegistryKey*;

// The predefined keys; they need not be closed (closing them does nothing).
extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

enum RegistryStatus : int {
    kRegSuccess = 0,
    kRegNotFound = 2,      // ERROR_FILE_NOT_FOUND: no such key or value
    kRegAccessDenied = 5,  // ERROR_ACCESS_DENIED: hive not writable, handle opened for reading, subkeys left
    kRegInvalidHandle = 6, // ERROR_INVALID_HANDLE: null, closed or unknown handle
    kRegInvalidParameter = 87, // ERROR_INVALID_PARAMETER: bad path, name too long, missing pointer
    kRegMoreData = 234,        // ERROR_MORE_DATA: the buffer is too small
    kRegNoMoreItems = 259,     // ERROR_NO_MORE_ITEMS: enumeration index past the end
    kRegBadKey = 1010,         // ERROR_BADKEY
    kRegIoFailed = 1016,       // ERROR_REGISTRY_IO_FAILED: the database failed (or stayed busy)
    kRegKeyDeleted = 1018,     // ERROR_KEY_DELETED: the handle's key was deleted meanwhile
};

// Access rights as on Windows. Any of the set-value and create-subkey bits asks for writing.
using REGSAM = std::uint32_t;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types. Any other number is stored and returned as given.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;

// Dispositions of regCreateKey.
constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

// Creates the key subKey below key, with every missing key on the way, or opens it when it exists;
// the new handle may read and write. subKey null or "" opens key itself again. disposition (may be
// null) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. 5 when the hive is not writable.
int regCreateKey(HKEY key, const char* subKey, HKEY* result, std::uint32_t* disposition = nullptr);

// Opens an existing key for reading (KEY_READ) or also for writing (KEY_WRITE, KEY_ALL_ACCESS).
// 2 when the key does not exist; 5 when writing is asked of a hive that is not writable.
int regOpenKey(HKEY key, const char* subKey, REGSAM access, HKEY* result);

// Closes a handle of regCreateKey or regOpenKey; 6 when it is not an open handle.
int regCloseKey(HKEY key);

// Reads a value. type (may be null) receives its type. With data null, *size receives the size
// the value needs. Otherwise *size holds the buffer's size: when it is too small the result is 234,
// *size the size needed and the buffer untouched; on success *size is the number of bytes written.
// A value stored without a NUL is returned without one.
int regQueryValue(HKEY key, const char* name, std::uint32_t* type, void* data, std::uint32_t* size);

// Sets (creates or replaces) a value of the given type with size bytes from data; the caller
// counts the NUL of a text. Needs a handle that may write (a predefined key counts as one).
int regSetValue(HKEY key, const char* name, std::uint32_t type, const void* data, std::uint32_t size);

// Shorthands: a text with its NUL (REG_SZ, or REG_EXPAND_SZ / REG_MULTI_SZ as asked), a REG_DWORD.
int regSetStringValue(HKEY key, const char* name, const std::string& text, std::uint32_t type = REG_SZ);
int regSetDwordValue(HKEY key, const char* name, std::uint32_t value);

// Deletes a value; 2 when it does not exist. Needs a handle that may write.
int regDeleteValue(HKEY key, const char* name);

// The name of the index-th subkey (ordered by name, ignoring case); 259 past the last one.
int regEnumKey(HKEY key, std::uint32_t index, std::string& name);

// The index-th value (in the order values were first set): name, and type and data when asked
// (either may be null); 259 past the last one.
int regEnumValue(HKEY key, std::uint32_t index, std::string& name, std::uint32_t* type = nullptr,
                 std::vector<std::uint8_t>* data = nullptr);

// Deletes the key subKey (a path) below key with its values. It must have no subkeys (else 5).
// subKey must name a key (null or "" is an invalid parameter).
int regDeleteKey(HKEY key, const char* subKey);

} // namespace platform
