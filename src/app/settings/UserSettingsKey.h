#pragma once

#include <cstddef>
#include <string>

// Single values of the user's settings key (AmbrelRegistry::kKey). Each call opens the key and
// closes it again, so every read sees what the last writer of any process stored. Readers only
// open the key and answer the default when they cannot; writers create it when it is missing.
class UserSettingsKey {
public:
    // The largest text a reader takes, its NUL included.
    static constexpr std::size_t kTextBytes = 255;

    // True only for a value of 4 bytes (or fewer) holding the number 1, whatever its type.
    static bool readSwitch(const char* name);
    // On stores REG_DWORD 1, off deletes the value; failures are ignored.
    static void writeSwitch(const char* name, bool on);

    // "" when the key or the value is missing or the value does not fit kTextBytes.
    static std::string readText(const char* name);
    // Stores REG_SZ with its NUL. On failure logs openFailure or setFailure (warning) and answers
    // false.
    static bool writeText(const char* name, const std::string& text, const char* openFailure,
                          const char* setFailure);
};
