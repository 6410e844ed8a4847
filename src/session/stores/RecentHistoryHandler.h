#pragma once

#include "session/stores/BookmarkHandler.h"

#include <cstddef>

// The recent-connection history: a bookmark list under the value "history" that keeps only the
// most recently used entries, oldest first.
class RecentHistoryHandler : public BookmarkHandler {
public:
    static constexpr std::size_t kMaxEntries = 15;

    RecentHistoryHandler();

    // A load through entry: an entry of that name is overwritten by it and moved to the end,
    // else it is added there (and so must be complete, as add says).
    void recordUse(const Bookmark& entry);

protected:
    // Drops the oldest entries while more than kMaxEntries remain.
    void trim(std::vector<Bookmark>& list) override;
};

// The one history of the program, read from the registry on first use.
RecentHistoryHandler& getRecentHistory();
