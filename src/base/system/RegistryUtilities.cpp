/*
 * Reads, writes and deletes registry values and keys, opening and closing a key within each call.
 * Reads go through readValue and writes through writeValue; the typed functions around them
 * prepare buffers and convert results. Deleting a tree calls itself for each subkey before it
 * removes the key. Results are passed back as the registry calls gave them, apart from -1 for a
 * key that cannot be opened for reading.
 */
#include "base/system/RegistryUtilities.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The largest text readRegistryString takes, without its NUL.
constexpr std::uint32_t kMaxStringBytes = 255;

int readValue(platform::HKEY root, const char* subKey, const char* name, void* data, std::uint32_t& size) {
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(root, subKey, platform::KEY_READ, &key) != platform::kRegSuccess)
        return -1;
    // size goes in as the room in data and comes back as the length of the value, which
    // readRegistryString uses to place its NUL.
    const int status = platform::regQueryValue(key, name, nullptr, data, &size);
    platform::regCloseKey(key);
    return status;
}

int writeValue(platform::HKEY root, const char* subKey, const char* name, std::uint32_t type,
               const void* data, std::uint32_t size) {
    platform::HKEY key = nullptr;
    const int created = platform::regCreateKey(root, subKey, &key);
    if (created != platform::kRegSuccess)
        return created;
    const int written = platform::regSetValue(key, name, type, data, size);
    const int closed = platform::regCloseKey(key);
    // The key is closed even after a failed write, and the write's error comes first; a failure to
    // close is reported only when the write succeeded.
    return written != platform::kRegSuccess ? written : closed;
}

} // namespace

int deleteRegistryTree(platform::HKEY root, const char* key) {
    if (key == nullptr || *key == '\0')
        return platform::kRegBadKey;
    platform::HKEY opened = nullptr;
    int status = platform::regOpenKey(root, key, platform::KEY_READ, &opened);
    // A key that is already gone counts as deleted, also for a subkey that vanishes between
    // listing and opening.
    if (status == platform::kRegNotFound)
        return platform::kRegSuccess;
    if (status != platform::kRegSuccess)
        return status;
    std::string child;
    // The index stays 0 because each round deletes the subkey found there and another takes its
    // place; counting up would skip some. Leaving the loop on a failed delete keeps it from
    // meeting the same subkey forever.
    while ((status = platform::regEnumKey(opened, 0, child)) == platform::kRegSuccess) {
        // Paths are built from root, not from the opened key: child B of "A" is deleted as "A\B".
        status = deleteRegistryTree(root, (std::string(key) + "\\" + child).c_str());
        if (status != platform::kRegSuccess)
            break;
    }
    platform::regCloseKey(opened);
    // Only "no more items" shows that all subkeys are gone; any other status is a failure, and the
    // key stays.
    if (status != platform::kRegNoMoreItems)
        return status;
    return platform::regDeleteKey(root, key);
}

int readRegistryString(platform::HKEY root, const char* subKey, const char* name, char* out, int size) {
    // One byte larger than the length offered to the read, so text[length] stays in range even for
    // a value of 255 bytes.
    char text[kMaxStringBytes + 1];
    std::uint32_t length = kMaxStringBytes;
    const int status = readValue(root, subKey, name, text, length);
    if (status != platform::kRegSuccess)
        return status;
    text[length] = '\0';
    if (out != nullptr && size > 0) {
        // Copies up to the first NUL, so it makes no difference whether the stored value includes
        // one. With size 5, "abcdef" arrives as "abcd".
        const std::size_t copied = std::min(std::strlen(text), static_cast<std::size_t>(size - 1));
        std::memcpy(out, text, copied);
        out[copied] = '\0';
    }
    return status;
}

int readRegistryDword(platform::HKEY root, const char* subKey, const char* name, DWORD* out) {
    // Starts at 0 so that the bytes a shorter value does not fill are defined.
    DWORD value = 0;
    std::uint32_t size = sizeof value;
    const int status = readValue(root, subKey, name, &value, size);
    if (status == platform::kRegSuccess && out != nullptr)
        *out = value;
    return status;
}

int readRegistryDword(platform::HKEY root, const char* subKey, const char* name, int* out) {
    DWORD value = 0;
    const int status = readRegistryDword(root, subKey, name, &value);
    if (status == platform::kRegSuccess && out != nullptr)
        *out = static_cast<int>(value);
    return status;
}

int writeRegistryString(platform::HKEY root, const char* subKey, const char* name, const char* data,
                        int bytes) {
    // A negative count would become a huge unsigned size in the cast: -1 would ask for 4294967295
    // bytes.
    if (bytes < 0)
        return platform::kRegInvalidParameter;
    return writeValue(root, subKey, name, platform::REG_SZ, data, static_cast<std::uint32_t>(bytes));
}

int writeRegistryDword(platform::HKEY root, const char* subKey, const char* name, DWORD value) {
    return writeValue(root, subKey, name, platform::REG_DWORD, &value, sizeof value);
}
