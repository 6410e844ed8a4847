#pragma once

// Registry shorthands for the rest of the program: each opens and closes its own key. The root is
// a predefined key (platform::HKEY_CURRENT_USER, platform::HKEY_LOCAL_MACHINE) or an open key.
// Results are Windows error numbers (0 success), as platform/Registry.h describes.

#include "platform/registry/Registry.h"

#include <cstdint>

using DWORD = std::uint32_t;

// Deletes the key and everything below it, depth first. 1010 when key is null or empty, 0 when it
// does not exist; otherwise the first failing registry result, or 0.
int deleteRegistryTree(platform::HKEY root, const char* key);

// Reads a value of at most 255 bytes (whatever its type) and copies it as text into out: cut to
// size - 1 bytes and NUL-terminated. -1 when the key cannot be opened; otherwise the result of the
// read (234 for a longer value, 2 for a missing one), out untouched unless it is 0.
int readRegistryString(platform::HKEY root, const char* subKey, const char* name, char* out, int size);

// Reads 4 bytes of the value, whatever its type (a shorter value fills the low bytes, the rest
// is 0). -1 when the key cannot be opened; otherwise the result of the read, out set only on success.
int readRegistryDword(platform::HKEY root, const char* subKey, const char* name, DWORD* out);
int readRegistryDword(platform::HKEY root, const char* subKey, const char* name, int* out);

// Create or open the key and set a REG_SZ value of exactly bytes bytes (the caller counts the NUL)
// or a REG_DWORD value. Returns the first failure of creating the key, writing the value or closing
// the key, else 0.
int writeRegistryString(platform::HKEY root, const char* subKey, const char* name, const char* data,
                        int bytes);
int writeRegistryDword(platform::HKEY root, const char* subKey, const char* name, DWORD value);
