/*
 * Implements a list of strings on top of StoredList, which does the registry work. Changes are
 * made to entries under the mutex, and save then counts a change and writes the list after the
 * mutex is released.
 */
#include "session/stores/TrustedList.h"

#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"

#include <algorithm>

TrustedList::TrustedList(const char* valueName) : StoredList(valueName) {}

void TrustedList::load() {
    // Reads even when the list was loaded before; as applyStored appends, a second load adds the
    // stored strings again.
    loadStored(true);
}

int TrustedList::save() {
    {
        ScopedLock lock(&mutex);
        // Counting a change makes the base class write even if the entries are the same as at the
        // last save.
        markChangedLocked();
    }
    return StoredList::save();
}

bool TrustedList::contains(const std::string& entry) {
    loadOnce();
    ScopedLock lock(&mutex);
    return std::any_of(entries.begin(), entries.end(),
                       [&entry](const std::string& trusted) { return compareNoCase(trusted, entry) == 0; });
}

void TrustedList::add(const std::string& entry) {
    // Without this read the save below would replace the stored list with the new entry alone.
    loadOnce();
    {
        ScopedLock lock(&mutex);
        entries.push_back(entry);
    }
    save();
}

void TrustedList::remove(const std::string& entry) {
    loadOnce();
    {
        ScopedLock lock(&mutex);
        std::erase_if(entries,
                      [&entry](const std::string& trusted) { return compareNoCase(trusted, entry) == 0; });
    }
    save();
}

void TrustedList::get(std::vector<std::string>& out) {
    loadOnce();
    ScopedLock lock(&mutex);
    out = entries;
}

void TrustedList::set(const std::vector<std::string>& replacement) {
    {
        ScopedLock lock(&mutex);
        entries = replacement;
        // Otherwise the next loadOnce would append the old stored strings to the replacement.
        markLoadedLocked();
    }
    save();
}

void TrustedList::applyStored(std::vector<std::string> strings) {
    entries.insert(entries.end(), std::make_move_iterator(strings.begin()),
                   std::make_move_iterator(strings.end()));
}

std::vector<std::string> TrustedList::storedStrings() const {
    return entries;
}
