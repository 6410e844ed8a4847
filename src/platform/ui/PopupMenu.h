#pragma once

#include "platform/ui/UiConstants.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ui {

class WindowSystem;

// One entry of a popup menu: a command, a separator or a sub-menu.
struct MenuItem {
    static constexpr uint32_t kSeparator = 1u << 0;
    static constexpr uint32_t kDisabled = 1u << 1;
    static constexpr uint32_t kChecked = 1u << 2;

    uint32_t command = 0;
    std::string text;
    uint32_t flags = 0;
    std::vector<MenuItem> submenu; // not empty: the entry opens this sub-menu

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
};

// A popup menu, in place of the toolkit's menu handle: items by position, found by command.
class PopupMenu {
public:
    std::vector<MenuItem>& items() { return entries; }
    const std::vector<MenuItem>& items() const { return entries; }
    void append(uint32_t command, const std::string& text, uint32_t flags = 0);
    void appendSeparator();
    // The item with this command anywhere in the menu and its sub-menus; null when none.
    MenuItem* findCommand(uint32_t command);
    const MenuItem* findCommand(uint32_t command) const;
    // The command can be chosen: it exists, is no separator or sub-menu and is not disabled.
    bool selectable(uint32_t command) const;

    // Shows the menu for owner and gives the chosen command, 0 when dismissed, disabled or in
    // closing mode. Blocks the caller like a modal dialog; any thread.
    uint32_t track(WindowSystem& system, WindowId owner) const;

private:
    std::vector<MenuItem> entries;
};

} // namespace platform::ui
