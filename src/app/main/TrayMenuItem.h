#pragma once

#include "app/main/MenuItemTag.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One entry of the tray menu model: a command, a separator or a sub-menu, with the tag of a
// dynamic item.
struct TrayMenuItem {
    uint32_t command = 0;
    std::string text;
    uint32_t flags = 0; // platform::ui::MenuItem's flags
    bool popup = false;
    std::vector<TrayMenuItem> submenu;
    std::optional<MenuItemTag> tag;
};
