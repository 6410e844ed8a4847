#pragma once

#include "app/main/TrayMenuItem.h"
#include "platform/ui/PopupMenu.h"

#include <cstdint>
#include <string>
#include <vector>

// The tray menu as data, in place of the menu resources 215 (normal mode) and 235 (VPN mode): the
// items of its one popup, by position. GUI thread only.
class TrayMenu {
public:
    // Commands of the fixed items.
    static constexpr uint32_t kCloseTunnelsPlaceholder = 40002;
    static constexpr uint32_t kAddPlaceholder = 40007;
    static constexpr uint32_t kManageFavorites = 40009;
    static constexpr uint32_t kPreferences = 40010;
    static constexpr uint32_t kConnect = 40011;
    static constexpr uint32_t kHistory = 40013;
    static constexpr uint32_t kStatus = 32769;
    static constexpr uint32_t kAbout = 57664;
    static constexpr uint32_t kExit = 57665;
    static constexpr uint32_t kHelp = 57670;
    // Positions in the normal menu.
    static constexpr size_t kHistoryPosition = 2;
    static constexpr size_t kFavoritesPosition = 3;
    static constexpr size_t kCloseTunnelsPosition = 7;
    static constexpr size_t kAddPosition = 1; // inside Favorites
    static constexpr size_t kFirstFavorite = 3;

    static TrayMenu normal();
    static TrayMenu vpn();

    std::vector<TrayMenuItem>& items() { return entries; }
    const std::vector<TrayMenuItem>& items() const { return entries; }
    // The item with this command anywhere in the menu; null when none.
    TrayMenuItem* findCommand(uint32_t command);
    const TrayMenuItem* findCommand(uint32_t command) const;
    // Sets the text of the item with this command; false when the menu has none.
    bool setLabel(uint32_t command, const std::string& text);
    static void setDisabled(TrayMenuItem& item, bool disabled);
    // The menu as the dialog layer shows it.
    platform::ui::PopupMenu toPopupMenu() const;

private:
    std::vector<TrayMenuItem> entries;
};
