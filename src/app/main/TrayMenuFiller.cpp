/*
 * Rewrites the dynamic parts of a TrayMenu from the lists in a TrayMenuContent. fill finds each
 * part by position and has its sub-menu rebuilt, so repeated openings do not pile up items. An
 * item's command is the first of its list's range plus its index, and its tag holds a copy of the
 * entry shown, so a choice can be resolved without going back to a list that may have changed.
 * rangeOf leads from a command back to its range.
 */
#include "app/main/TrayMenuFiller.h"

#include "platform/ui/PopupMenu.h"

#include <strings.h>

using platform::ui::MenuItem;

namespace {

// With 101 commands each, the ranges are 4096 to 4196, 5376 to 5476, 8192 to 8292 and 12288 to
// 12388. They must not overlap, or rangeOf would report the wrong list.
constexpr uint32_t kRanges[] = {TrayMenuFiller::kCloseTunnelsFirst, TrayMenuFiller::kHistoryFirst,
                                TrayMenuFiller::kAddFirst, TrayMenuFiller::kFavoritesFirst};

MenuItemTag tagOf(MenuItemTag::Kind kind, MenuItemTag::Source source) {
    MenuItemTag tag;
    tag.kind = kind;
    tag.source = source;
    return tag;
}

MenuItemTag bookmarkTag(MenuItemTag::Kind kind, MenuItemTag::Source source, const Bookmark& entry) {
    MenuItemTag tag = tagOf(kind, source);
    tag.bookmark = entry;
    return tag;
}

MenuItemTag configurationTag(MenuItemTag::Kind kind, const ConfigurationSummary& configuration) {
    MenuItemTag tag = tagOf(kind, MenuItemTag::Source::Configuration);
    tag.configuration = configuration;
    return tag;
}

// The 101st favorite, index 100, gets 12388 and is the last usable one. Index 101 gets 12389,
// which lies outside the range, so it is shown but disabled.
TrayMenuItem tagged(uint32_t first, size_t index, const std::string& text, MenuItemTag tag) {
    TrayMenuItem item;
    item.command = first + static_cast<uint32_t>(index);
    item.text = text;
    tag.commandId = item.command;
    item.tag = std::move(tag);
    if (index >= TrayMenuFiller::kRangeSize)
        item.flags |= MenuItem::kDisabled;
    return item;
}

bool sameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// An empty name never counts as a favorite, and case is ignored: "Office" matches "office".
bool isFavoriteName(const std::vector<Bookmark>& favorites, const std::string& name) {
    for (const Bookmark& favorite : favorites) {
        if (!name.empty() && sameName(favorite.displayName, name))
            return true;
    }
    return false;
}

// The name of the first favorite of the same server, port and configuration, else the
// configuration's own.
std::string closeTunnelsName(const std::vector<Bookmark>& favorites,
                             const ConfigurationSummary& configuration) {
    // Server, port and configuration are compared exactly here, unlike the display names in
    // isFavoriteName.
    for (const Bookmark& favorite : favorites) {
        if (favorite.server == configuration.host && favorite.port == configuration.port &&
            favorite.conf == configuration.name)
            return favorite.displayName;
    }
    return configuration.displayName;
}

} // namespace

TrayMenuFiller::TrayMenuFiller(bool vpnMode, std::string noneText, std::string clearHistoryText)
    : vpnMode(vpnMode), noneText(std::move(noneText)), clearHistoryText(std::move(clearHistoryText)) {}

// For example, 5390 gives 5376, while 4197 gives 0.
uint32_t TrayMenuFiller::rangeOf(uint32_t command) {
    for (uint32_t first : kRanges) {
        if (command >= first && command < first + kRangeSize)
            return first;
    }
    return 0;
}

// The menu must come from TrayMenu::vpn() when vpnMode is set and from TrayMenu::normal()
// otherwise, since the positions are used without a bounds check.
void TrayMenuFiller::fill(TrayMenu& menu, const TrayMenuContent& content) const {
    std::vector<TrayMenuItem>& items = menu.items();
    // Preferences is at 0 in both menus. The flag is set or cleared on each call, so a lifted
    // restriction enables the item again.
    TrayMenu::setDisabled(items[0], content.restricted);
    if (!vpnMode)
        TrayMenu::setDisabled(items[TrayMenu::kFavoritesPosition], content.restricted);
    if (vpnMode)
        return;
    fillHistory(items[TrayMenu::kHistoryPosition], content);
    TrayMenuItem& favorites = items[TrayMenu::kFavoritesPosition];
    fillAdd(favorites.submenu[TrayMenu::kAddPosition], content);
    fillCloseTunnels(items[TrayMenu::kCloseTunnelsPosition], content);
    fillFavorites(favorites, content);
}

// The row for an empty list. It borrows the first command of the range but has no tag, and being
// disabled it cannot be chosen.
TrayMenuItem TrayMenuFiller::none(uint32_t command) const {
    TrayMenuItem item;
    item.command = command;
    item.text = noneText;
    item.flags = MenuItem::kDisabled;
    return item;
}

void TrayMenuFiller::fillHistory(TrayMenuItem& history, const TrayMenuContent& content) const {
    // The plain "History" item becomes a popup of the same text on the first opening.
    history.popup = true;
    // As a popup the item is no longer found by findCommand(kHistory), so later code has to use
    // its position.
    history.command = 0;
    history.submenu.clear();
    // Of 20 entries only the first 15 are shown.
    const size_t count = std::min(content.history.size(), kMaxHistory);
    for (size_t i = 0; i < count; ++i) {
        const Bookmark& entry = content.history[i];
        history.submenu.push_back(
            tagged(kHistoryFirst, i, entry.displayName,
                   bookmarkTag(MenuItemTag::Kind::History, MenuItemTag::Source::History, entry)));
    }
    if (count == 0) {
        history.submenu.push_back(none(kHistoryFirst));
        return;
    }
    TrayMenuItem separator;
    separator.flags = MenuItem::kSeparator;
    history.submenu.push_back(separator);
    // Takes the index after the last entry: with 3 entries its command is 5379, with 15 it is
    // 5391. As the number moves with the count, the tag's kind and not the command tells it from
    // an entry.
    history.submenu.push_back(tagged(kHistoryFirst, count, clearHistoryText,
                                     tagOf(MenuItemTag::Kind::ClearHistory, MenuItemTag::Source::None)));
}

void TrayMenuFiller::fillAdd(TrayMenuItem& add, const TrayMenuContent& content) const {
    add.submenu.clear();
    for (size_t i = 0; i < content.configurations.size(); ++i) {
        const ConfigurationSummary& configuration = content.configurations[i];
        TrayMenuItem item = tagged(kAddFirst, i, configuration.displayName,
                                   configurationTag(MenuItemTag::Kind::AddFavorite, configuration));
        // The configuration stays visible but cannot be added twice. Only a flag is added, so an
        // item disabled for being out of range stays so.
        if (isFavoriteName(content.favorites, configuration.displayName))
            item.flags |= MenuItem::kDisabled;
        add.submenu.push_back(std::move(item));
    }
    if (add.submenu.empty())
        add.submenu.push_back(none(kAddFirst));
}

void TrayMenuFiller::fillCloseTunnels(TrayMenuItem& close, const TrayMenuContent& content) const {
    close.submenu.clear();
    for (size_t i = 0; i < content.configurations.size(); ++i) {
        const ConfigurationSummary& configuration = content.configurations[i];
        // The same configuration has the same index here and under Add, for example 4098 here and
        // 8194 there for the third one.
        close.submenu.push_back(tagged(kCloseTunnelsFirst, i,
                                       closeTunnelsName(content.favorites, configuration),
                                       configurationTag(MenuItemTag::Kind::CloseTunnels, configuration)));
    }
    if (close.submenu.empty())
        close.submenu.push_back(none(kCloseTunnelsFirst));
}

void TrayMenuFiller::fillFavorites(TrayMenuItem& favorites, const TrayMenuContent& content) const {
    // Cuts back to Manage, Add and the separator, dropping the favorites of the previous opening:
    // with 5 favorites, 8 items become 3. Clearing the whole sub-menu would lose the fixed items.
    // An empty list gets no placeholder row.
    favorites.submenu.resize(TrayMenu::kFirstFavorite);
    for (size_t i = 0; i < content.favorites.size(); ++i) {
        const Bookmark& favorite = content.favorites[i];
        favorites.submenu.push_back(
            tagged(kFavoritesFirst, i, favorite.displayName,
                   bookmarkTag(MenuItemTag::Kind::Favorite, MenuItemTag::Source::Favorites, favorite)));
    }
}
