#pragma once

#include "app/main/TrayMenu.h"
#include "app/main/TrayMenuContent.h"

#include <cstdint>
#include <string>

// Fills the tray menu's dynamic parts as it opens: the restriction, the history, the "Add" and
// "Close Tunnels" sub-menus and the favorites. Items beyond their command range stay disabled,
// so that they never reach another range.
class TrayMenuFiller {
public:
    static constexpr uint32_t kCloseTunnelsFirst = 4096;
    static constexpr uint32_t kHistoryFirst = 5376;
    static constexpr uint32_t kAddFirst = 8192;
    static constexpr uint32_t kFavoritesFirst = 12288;
    static constexpr uint32_t kRangeSize = 101;
    static constexpr size_t kMaxHistory = 15;
    static constexpr unsigned kTextNone = 48078;
    static constexpr unsigned kTextClearHistory = 48079;

    TrayMenuFiller(bool vpnMode, std::string noneText, std::string clearHistoryText);

    void fill(TrayMenu& menu, const TrayMenuContent& content) const;
    // The range a command falls in: its first command, or 0 when it is in none.
    static uint32_t rangeOf(uint32_t command);

private:
    void fillHistory(TrayMenuItem& history, const TrayMenuContent& content) const;
    void fillAdd(TrayMenuItem& add, const TrayMenuContent& content) const;
    void fillCloseTunnels(TrayMenuItem& close, const TrayMenuContent& content) const;
    void fillFavorites(TrayMenuItem& favorites, const TrayMenuContent& content) const;
    TrayMenuItem none(uint32_t command) const;

    bool vpnMode;
    std::string noneText;
    std::string clearHistoryText;
};
