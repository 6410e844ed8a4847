/*
 * Builds bookmarks on one fixed server name and reduces a list of them to display names in the
 * same order, so a test can compare a sequence with plain strings.
 */
#include "session/support/BookmarkTestSupport.h"

#include "session/stores/Bookmark.h"
#include <cstdint>
#include <string>
#include <vector>

Bookmark bookmarkFor(const std::string& name, const std::string& conf, std::int64_t accesstime) {
    Bookmark entry;
    entry.displayName = name;
    entry.server = "ap.corp.test";
    entry.conf = conf;
    entry.accesstime = accesstime;
    return entry;
}

std::vector<std::string> namesOf(const std::vector<Bookmark>& list) {
    std::vector<std::string> result;
    for (const Bookmark& entry : list)
        result.push_back(entry.displayName);
    return result;
}
