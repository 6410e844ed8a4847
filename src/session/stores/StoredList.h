#pragma once

#include "base/threads/SimpleMutex.h"

#include <cstdint>
#include <string>
#include <vector>

// A list kept as one REG_MULTI_SZ value of the user's settings key and cached in memory. The
// cache is used from several threads, so one mutex guards it; the hive is read and written outside
// that mutex, so a busy hive never holds up a thread that only looks at the list.
class StoredList {
protected:
    explicit StoredList(const char* valueName);
    virtual ~StoredList() = default;
    StoredList(const StoredList&) = delete;
    StoredList& operator=(const StoredList&) = delete;

    // Give the cache the stored strings (none when the value is missing or of another type), and
    // the strings to store; both run with the mutex held.
    virtual void applyStored(std::vector<std::string> strings) = 0;
    virtual std::vector<std::string> storedStrings() const = 0;

    // Reads the value and applies it unless the cache was loaded meanwhile; with always set it
    // applies in any case.
    void loadStored(bool always);
    void loadOnce() { loadStored(false); }

    // Both with the mutex held.
    void markLoadedLocked() { loaded = true; }
    void markChangedLocked() { ++changes; }

    // Call without holding the mutex. Writes the cache until no change is left unwritten, unless
    // another thread is doing so already, which then writes this change too (and 0 is returned).
    // An empty list deletes the value. The result is the last registry result.
    int save();

    mutable SimpleMutex mutex;

private:
    std::vector<std::string> readValue() const;
    int writeValue(const std::vector<std::string>& strings) const;

    const std::string valueName;
    bool loaded = false;
    bool saving = false;
    std::uint64_t changes = 0;
    std::uint64_t saved = 0;
};
