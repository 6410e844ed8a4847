#pragma once

#include "session/stores/Bookmark.h"

#include <cstdint>
#include <string>

// A favorite or history entry for the main dialog's tests.
inline Bookmark testBookmark(const std::string& name, const std::string& server = "ap.example",
                             uint16_t port = 443, const std::string& conf = "office",
                             bool autostart = false) {
    Bookmark made;
    made.displayName = name;
    made.server = server;
    made.port = port;
    made.conf = conf;
    made.autostart = autostart;
    return made;
}
