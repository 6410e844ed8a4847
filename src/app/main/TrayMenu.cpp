/*
 * Builds the two tray menus as trees of plain items, finds and relabels entries by command, and
 * converts a tree into the dialog layer's PopupMenu. The order of the entries matters as much as
 * their commands, because TrayMenuFiller reaches the dynamic parts by position.
 */
#include "app/main/TrayMenu.h"

using platform::ui::MenuItem;

namespace {

TrayMenuItem command(uint32_t id, const std::string& text) {
    TrayMenuItem item;
    item.command = id;
    item.text = text;
    return item;
}

TrayMenuItem separator() {
    TrayMenuItem item;
    item.flags = MenuItem::kSeparator;
    return item;
}

// The command stays 0, so findCommand does not find a popup itself, only the items inside it.
TrayMenuItem popup(const std::string& text, std::vector<TrayMenuItem> items) {
    TrayMenuItem item;
    item.text = text;
    item.popup = true;
    item.submenu = std::move(items);
    return item;
}

// Searches depth first. The pointer goes into the menu's own vectors and is invalid once the
// vector holding the item grows or is refilled.
TrayMenuItem* find(std::vector<TrayMenuItem>& items, uint32_t id) {
    for (TrayMenuItem& item : items) {
        if (!item.popup && item.command == id && (item.flags & MenuItem::kSeparator) == 0)
            return &item;
        if (TrayMenuItem* inner = find(item.submenu, id))
            return inner;
    }
    return nullptr;
}

// The tag is not carried over, so what a chosen dynamic item stands for has to be looked up in the
// TrayMenu by its command.
MenuItem convert(const TrayMenuItem& item) {
    MenuItem shown;
    shown.command = item.popup ? 0 : item.command;
    shown.text = item.text;
    shown.flags = item.flags;
    for (const TrayMenuItem& inner : item.submenu)
        shown.submenu.push_back(convert(inner));
    return shown;
}

} // namespace

TrayMenu TrayMenu::normal() {
    TrayMenu menu;
    // The order must match the position constants: Preferences is 0, History 2, Favorites 3 and
    // Close Tunnels 7. Inside Favorites, Manage is 0, Add 1 and the separator 2, so the first
    // favorite lands at 3.
    menu.entries = {
        command(kPreferences, "Preferences ..."),
        separator(),
        command(kHistory, "History"),
        popup("Favorites", {command(kManageFavorites, "Manage ..."),
                            popup("Add", {command(kAddPlaceholder, "<empty>")}), separator()}),
        command(kStatus, "Status"),
        command(kAbout, "About"),
        separator(),
        popup("Close Tunnels", {command(kCloseTunnelsPlaceholder, "<empty>")}),
        command(kExit, "Exit"),
    };
    return menu;
}

TrayMenu TrayMenu::vpn() {
    TrayMenu menu;
    // The normal menu's positions do not hold here: 3 is a separator and 7 is past the end.
    menu.entries = {
        command(kPreferences, "Preferences ..."),
        command(kStatus, "Status"),
        command(kAbout, "About"),
        separator(),
        command(kConnect, "Connect"),
        separator(),
        command(kExit, "Exit"),
    };
    return menu;
}

TrayMenuItem* TrayMenu::findCommand(uint32_t id) {
    return find(entries, id);
}

const TrayMenuItem* TrayMenu::findCommand(uint32_t id) const {
    // The cast only lets both overloads share one search, which changes nothing.
    return find(const_cast<std::vector<TrayMenuItem>&>(entries), id);
}

bool TrayMenu::setLabel(uint32_t id, const std::string& text) {
    TrayMenuItem* item = findCommand(id);
    if (item == nullptr)
        return false;
    item->text = text;
    return true;
}

void TrayMenu::setDisabled(TrayMenuItem& item, bool disabled) {
    if (disabled)
        item.flags |= MenuItem::kDisabled;
    else
        item.flags &= ~MenuItem::kDisabled;
}

platform::ui::PopupMenu TrayMenu::toPopupMenu() const {
    platform::ui::PopupMenu menu;
    for (const TrayMenuItem& item : entries)
        menu.items().push_back(convert(item));
    return menu;
}
