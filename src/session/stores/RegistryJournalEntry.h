#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The numeric value of HKEY_CURRENT_USER as a journal entry records its root.
constexpr std::uint32_t kJournalRootCurrentUser = 0x80000001;

// The old content of one registry value, kept so that a change can be undone. Stored as the data
// of a REG_BINARY value: u32 root, the key's path and the value's name each NUL-terminated, u32
// type, u32 length and the old data; integers little-endian.
struct RegistryJournalEntry {
    std::uint32_t root = kJournalRootCurrentUser;
    std::string path;
    std::string valueName;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;

    std::vector<std::uint8_t> encode() const;
    // False when a text lacks its NUL or a field runs past the end of the bytes.
    static bool decode(const std::vector<std::uint8_t>& bytes, RegistryJournalEntry& out);
};
