/*
 * Keeps the recent connections in order of use: recordUse puts the entry last, so trim can drop
 * the oldest from the front.
 */
#include "session/stores/RecentHistoryHandler.h"

#include "app/api/AmbrelRegistry.h"
#include "base/threads/ScopedLock.h"

RecentHistoryHandler::RecentHistoryHandler() : BookmarkHandler(AmbrelRegistry::kHistory) {}

void RecentHistoryHandler::recordUse(const Bookmark& entry) {
    loadOnce();
    {
        ScopedLock lock(&mutex);
        const int index = indexOfLocked(entry.displayName);
        if (index < 0) {
            addLocked(entry);
        } else {
            // Erasing and appending leaves the count as it was, so this branch calls no trim.
            entries.erase(entries.begin() + index);
            entries.push_back(entry);
            markChangedLocked();
        }
    }
    save();
}

void RecentHistoryHandler::trim(std::vector<Bookmark>& list) {
    // With 17 entries the first 2 go and the last 15 stay.
    if (list.size() > kMaxEntries)
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
}

RecentHistoryHandler& getRecentHistory() {
    // Never destroyed: threads that outlive main may still use it.
    static RecentHistoryHandler* const history = [] {
        auto* created = new RecentHistoryHandler();
        created->load();
        return created;
    }();
    return *history;
}
