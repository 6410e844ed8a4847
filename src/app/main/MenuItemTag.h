#pragma once

#include "session/hub/ConfigurationSummary.h"
#include "session/stores/Bookmark.h"

#include <cstdint>

// What a dynamic tray menu item stands for. It holds copies of the entry and the configuration it
// was made from: other threads change the lists while the menu is open.
struct MenuItemTag {
    enum class Kind : uint32_t {
        History = 1,
        ClearHistory = 2,
        Favorite = 3,
        AddFavorite = 4,
        CloseTunnels = 5
    };
    enum class Source : uint32_t { None = 0, Configuration = 1, Favorites = 2, History = 3 };

    uint32_t commandId = 0;
    Kind kind = Kind::History;
    Source source = Source::None;
    Bookmark bookmark;                  // History and Favorite
    ConfigurationSummary configuration; // AddFavorite and CloseTunnels
};
