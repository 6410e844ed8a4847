/*
 * Builds bookmark entries for tests and reduces lists of them to display names, so that an
 * expectation about which entries are present, and in what order, can compare plain strings.
 */
#pragma once

#include "session/stores/Bookmark.h"

#include <cstdint>
#include <string>
#include <vector>

// A complete entry on the test Access Point's name.
inline Bookmark bookmarkFor(const std::string& name, const std::string& conf = "staff",
                            std::int64_t accesstime = 0) {
    Bookmark entry;
    entry.displayName = name;
    entry.server = "ap.corp.test";
    entry.conf = conf;
    entry.accesstime = accesstime;
    return entry;
}

inline std::vector<std::string> namesOf(const std::vector<Bookmark>& list) {
    std::vector<std::string> result;
    for (const Bookmark& entry : list)
        result.push_back(entry.displayName);
    return result;
}
