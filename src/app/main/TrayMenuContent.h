#pragma once

#include "session/hub/ConfigurationSummary.h"
#include "session/stores/Bookmark.h"

#include <vector>

// What the tray menu shows when it opens: copies of the lists taken just before.
struct TrayMenuContent {
    bool restricted = false;
    std::vector<Bookmark> history;
    std::vector<Bookmark> favorites;
    std::vector<ConfigurationSummary> configurations;
};
