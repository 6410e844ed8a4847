/*
 * Builds a menu as a tree of items, looks commands up in it and shows it through the back-end.
 * Showing blocks: the back-end answers in a callback, which stores the command before it calls
 * finish to release the caller. The answer is checked against the tree before it is returned.
 */
#include "platform/ui/PopupMenu.h"

#include "platform/ui/Backend.h"
#include "platform/ui/WindowSystem.h"

namespace platform::ui {

namespace {

template <typename Items> auto findIn(Items& items, uint32_t command) -> decltype(&items[0]) {
    for (auto& item : items) {
        // An entry with a sub-menu is searched through but never matched itself, so its own
        // command number is ignored.
        if (!item.submenu.empty()) {
            if (auto found = findIn(item.submenu, command))
                return found;
        } else if (!item.has(MenuItem::kSeparator) && item.command == command) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

void PopupMenu::append(uint32_t command, const std::string& text, uint32_t flags) {
    entries.push_back(MenuItem{command, text, flags, {}});
}

void PopupMenu::appendSeparator() {
    entries.push_back(MenuItem{0, std::string(), MenuItem::kSeparator, {}});
}

MenuItem* PopupMenu::findCommand(uint32_t command) {
    return findIn(entries, command);
}

const MenuItem* PopupMenu::findCommand(uint32_t command) const {
    return findIn(entries, command);
}

bool PopupMenu::selectable(uint32_t command) const {
    const MenuItem* item = findCommand(command);
    return command != 0 && item != nullptr && !item->has(MenuItem::kDisabled);
}

uint32_t PopupMenu::track(WindowSystem& system, WindowId owner) const {
    uint32_t chosen = 0;
    system.runModal([&](std::function<void()> finish) {
        system.backend().openMenu(*this, owner, [&chosen, finish](uint32_t command) {
            chosen = command;
            finish();
        });
    });
    // chosen is still 0 when closing mode kept the menu from opening; selectable turns 0 down as
    // well.
    return selectable(chosen) ? chosen : 0;
}

} // namespace platform::ui
