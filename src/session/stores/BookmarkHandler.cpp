/*
 * Keeps an ordered list of bookmarks in memory and passes each change on to the stored value. The
 * public operations call loadOnce, then work on the entries under the mutex; those that change
 * something mark the list as changed there and call save after the lock is released. The helpers
 * ending in Locked expect the caller to hold the mutex, and add and replaceAll share one of them
 * for checking, naming and trimming. Storage goes through applyStored and storedStrings, which
 * turn strings into entries and back.
 */
#include "session/stores/BookmarkHandler.h"

#include "app/api/AmbrelRegistry.h"
#include "base/ezo/Ezo.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "session/SessionErrors.h"

#include <algorithm>

BookmarkHandler::BookmarkHandler() : BookmarkHandler(AmbrelRegistry::kBookmarks) {}

BookmarkHandler::BookmarkHandler(const char* valueName) : StoredList(valueName) {}

std::vector<Bookmark> BookmarkHandler::load() {
    loadOnce();
    ScopedLock lock(&mutex);
    return entries;
}

bool BookmarkHandler::contains(const std::string& name) {
    loadOnce();
    ScopedLock lock(&mutex);
    return indexOfLocked(name) >= 0;
}

std::optional<Bookmark> BookmarkHandler::find(const std::string& name) {
    loadOnce();
    ScopedLock lock(&mutex);
    const int index = indexOfLocked(name);
    if (index < 0)
        return std::nullopt;
    return entries[static_cast<std::size_t>(index)];
}

std::string BookmarkHandler::add(const Bookmark& entry) {
    loadOnce();
    std::string name;
    {
        ScopedLock lock(&mutex);
        name = addLocked(entry);
    }
    save();
    return name;
}

void BookmarkHandler::update(const std::string& name, const Bookmark& entry) {
    loadOnce();
    {
        ScopedLock lock(&mutex);
        const int index = indexOfLocked(name);
        if (index < 0)
            return;
        entries[static_cast<std::size_t>(index)] = entry;
        markChangedLocked();
    }
    save();
}

bool BookmarkHandler::moveTo(const std::string& name, std::size_t position) {
    loadOnce();
    {
        ScopedLock lock(&mutex);
        const int index = indexOfLocked(name);
        if (index < 0 || position > entries.size())
            return false;
        const auto from = entries.begin() + index;
        const auto to = entries.begin() + static_cast<std::ptrdiff_t>(position);
        // Positions count in the list before the move. Moving A in A B C D to 3 rotates A B C into
        // B C A, in front of D; moving D to 1 rotates B C D into D B C.
        if (to > from)
            std::rotate(from, from + 1, to);
        else
            std::rotate(to, from, from + 1);
        markChangedLocked();
    }
    save();
    return true;
}

void BookmarkHandler::remove(const char* name) {
    loadOnce();
    {
        ScopedLock lock(&mutex);
        // Only a null name picks the first entry; an empty one finds nothing and removes nothing.
        const int index = name == nullptr ? (entries.empty() ? -1 : 0) : indexOfLocked(name);
        if (index < 0)
            return;
        entries.erase(entries.begin() + index);
        markChangedLocked();
    }
    save();
}

void BookmarkHandler::clear() {
    loadOnce();
    {
        ScopedLock lock(&mutex);
        entries.clear();
        markChangedLocked();
    }
    save();
}

void BookmarkHandler::replaceAll(std::vector<Bookmark> replacements) {
    loadOnce();
    try {
        ScopedLock lock(&mutex);
        entries.clear();
        markChangedLocked();
        for (const Bookmark& entry : replacements)
            addLocked(entry);
    } catch (const Ezo&) {
        // The lock was released as the exception left the try block; save then stores the emptied
        // list with the entries added so far.
        save();
        throw;
    }
    save();
}

void BookmarkHandler::trim(std::vector<Bookmark>&) {}

int BookmarkHandler::indexOfLocked(const std::string& name) const {
    if (name.empty())
        return -1;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (compareNoCase(entries[i].displayName, name) == 0)
            return static_cast<int>(i);
    return -1;
}

std::string BookmarkHandler::addLocked(const Bookmark& entry) {
    if (!entry.isComplete())
        throw Ezo(session::kEmptyFavorite);
    std::string name = entry.displayName;
    // The number goes on the original name, not on the last try: with Office and Office1 taken the
    // result is Office2, not Office12.
    for (int number = 1; indexOfLocked(name) >= 0; ++number)
        name = entry.displayName + std::to_string(number);
    entries.push_back(entry);
    entries.back().displayName = name;
    trim(entries);
    markChangedLocked();
    return name;
}

void BookmarkHandler::applyStored(std::vector<std::string> strings) {
    entries.clear();
    for (const std::string& text : strings) {
        Bookmark entry = Bookmark::fromStoredString(text);
        if (!entry.isComplete())
            continue;
        // Three stored entries named Office become Office, Office (dup) and Office (dup) (dup), so
        // that each can be found by its name.
        while (indexOfLocked(entry.displayName) >= 0)
            entry.displayName += " (dup)";
        entries.push_back(std::move(entry));
    }
}

std::vector<std::string> BookmarkHandler::storedStrings() const {
    std::vector<std::string> strings;
    strings.reserve(entries.size());
    for (const Bookmark& entry : entries)
        strings.push_back(entry.toStoredString());
    return strings;
}

BookmarkHandler& getBookmarkHandler() {
    // Never destroyed: threads that outlive main may still use it.
    static BookmarkHandler* const handler = new BookmarkHandler();
    return *handler;
}
