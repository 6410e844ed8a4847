// test-label: unit
#include "app/main/TrayMenu.h"
#include "app/main/TrayMenuFiller.h"
#include "app/main/support/TestBookmark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::ui::MenuItem;

namespace {

// Builds tray menus from fixed bookmarks and loaded configurations and checks the items that
// TrayMenuFiller puts into them. A test starts from the normal or VPN menu, fills it with a
// TrayMenuContent and reads items by position, comparing text, flags, command number and tag. The
// content lists, in this order, the restriction, the history, the favorites and the
// configurations. The last test checks how a command number is mapped back to the start of its
// range.
ConfigurationSummary loaded(uint32_t handle, const std::string& displayName,
                            const std::string& host = "ap.example", uint16_t port = 443,
                            const std::string& name = "office") {
    return {handle, host, port, name, displayName};
}

bool disabled(const TrayMenuItem& item) {
    return (item.flags & MenuItem::kDisabled) != 0;
}

// Reduces a menu level to its texts, with "-" for a separator, so that a whole level is compared
// in one expectation. Submenus are not followed.
std::vector<std::string> texts(const std::vector<TrayMenuItem>& items) {
    std::vector<std::string> out;
    for (const TrayMenuItem& item : items)
        out.push_back((item.flags & MenuItem::kSeparator) != 0 ? "-" : item.text);
    return out;
}

// Holds one filler for the normal menu and finds its popups by position. The accessors return
// references into the menu passed in, so a test keeps that menu in a local variable while it reads
// them.
class TrayMenuFill : public testing::Test {
protected:
    // Starts from a new menu at each call, so nothing of an earlier fill can remain. Tests about
    // filling the same menu twice call filler.fill themselves.
    TrayMenu filled(const TrayMenuContent& content) {
        TrayMenu menu = TrayMenu::normal();
        filler.fill(menu, content);
        return menu;
    }
    const TrayMenuItem& history(const TrayMenu& menu) { return menu.items()[TrayMenu::kHistoryPosition]; }
    const TrayMenuItem& favorites(const TrayMenu& menu) { return menu.items()[TrayMenu::kFavoritesPosition]; }
    const TrayMenuItem& add(const TrayMenu& menu) { return favorites(menu).submenu[TrayMenu::kAddPosition]; }
    const TrayMenuItem& closeTunnels(const TrayMenu& menu) {
        return menu.items()[TrayMenu::kCloseTunnelsPosition];
    }

    // The flag is true for VPN mode; the texts are those of the disabled placeholder and of the
    // item that clears the history.
    TrayMenuFiller filler{false, "None", "Clear History"};
};

TEST(TrayMenuResources, NormalAndVpnMenusHoldTheirItemsByPosition) {
    EXPECT_EQ(texts(TrayMenu::normal().items()),
              (std::vector<std::string>{"Preferences ...", "-", "History", "Favorites", "Status", "About",
                                        "-", "Close Tunnels", "Exit"}));
    EXPECT_EQ(texts(TrayMenu::vpn().items()),
              (std::vector<std::string>{"Preferences ...", "Status", "About", "-", "Connect", "-", "Exit"}));
    const TrayMenu normal = TrayMenu::normal();
    EXPECT_EQ(texts(normal.items()[TrayMenu::kFavoritesPosition].submenu),
              (std::vector<std::string>{"Manage ...", "Add", "-"}));
    EXPECT_EQ(normal.findCommand(TrayMenu::kConnect), nullptr);
    ASSERT_NE(TrayMenu::vpn().findCommand(TrayMenu::kConnect), nullptr);
}

// setLabel tells by its result whether the menu has the command: kConnect is in the VPN menu but
// not in the normal one.
TEST(TrayMenuResources, LabelsChangeOnlyWhereTheCommandExists) {
    TrayMenu vpn = TrayMenu::vpn();
    EXPECT_TRUE(vpn.setLabel(TrayMenu::kConnect, "Disconnect"));
    EXPECT_EQ(vpn.findCommand(TrayMenu::kConnect)->text, "Disconnect");
    TrayMenu normal = TrayMenu::normal();
    EXPECT_FALSE(normal.setLabel(TrayMenu::kConnect, "Disconnect"));
}

TEST(TrayMenuResources, TheShownMenuKeepsSubMenusAndCommands) {
    TrayMenu menu = TrayMenu::normal();
    // One history entry and no configurations, so History gets a selectable item while Add gets
    // only the disabled placeholder.
    TrayMenuFiller(false, "None", "Clear").fill(menu, {false, {testBookmark("Office")}, {}, {}});
    const platform::ui::PopupMenu shown = menu.toPopupMenu();
    ASSERT_EQ(shown.items().size(), 9u);
    // A popup carries no command of its own; only the items inside it can be chosen.
    EXPECT_EQ(shown.items()[TrayMenu::kHistoryPosition].command, 0u);
    EXPECT_TRUE(shown.selectable(TrayMenuFiller::kHistoryFirst));
    EXPECT_FALSE(shown.selectable(TrayMenu::kAddPlaceholder)); // replaced by "None"
    EXPECT_TRUE(shown.selectable(TrayMenu::kExit));
}

TEST_F(TrayMenuFill, HistoryWithoutEntriesShowsOneDisabledNone) {
    const TrayMenu menu = filled({});
    ASSERT_TRUE(history(menu).popup);
    ASSERT_EQ(history(menu).submenu.size(), 1u);
    EXPECT_EQ(history(menu).submenu[0].text, "None");
    // The placeholder has the number of the first history entry, so it is the disabled flag and
    // the empty tag that tell it from a real entry.
    EXPECT_EQ(history(menu).submenu[0].command, TrayMenuFiller::kHistoryFirst);
    EXPECT_TRUE(disabled(history(menu).submenu[0]));
    EXPECT_FALSE(history(menu).submenu[0].tag);
}

TEST_F(TrayMenuFill, HistoryEntriesAreFollowedByASeparatorAndClearHistory) {
    struct Case {
        size_t entries;
        size_t shown;
    };
    // At most 15 entries are shown, from the front of the list. With 20 entries the submenu has 17
    // items: Entry0 to Entry14, the separator and Clear History.
    for (const Case c : {Case{1, 1}, Case{3, 3}, Case{15, 15}, Case{20, 15}}) {
        TrayMenuContent content;
        for (size_t i = 0; i < c.entries; ++i)
            content.history.push_back(testBookmark("Entry" + std::to_string(i)));
        const TrayMenu menu = filled(content);
        const std::vector<TrayMenuItem>& items = history(menu).submenu;
        ASSERT_EQ(items.size(), c.shown + 2) << c.entries;
        for (size_t i = 0; i < c.shown; ++i) {
            EXPECT_EQ(items[i].command, TrayMenuFiller::kHistoryFirst + i);
            // The tag is dereferenced below, so a missing one must end the test here.
            ASSERT_TRUE(items[i].tag);
            EXPECT_EQ(items[i].tag->kind, MenuItemTag::Kind::History);
            EXPECT_EQ(items[i].tag->bookmark.displayName, "Entry" + std::to_string(i));
        }
        EXPECT_NE(items[c.shown].flags & MenuItem::kSeparator, 0u);
        EXPECT_EQ(items[c.shown + 1].text, "Clear History");
        // The separator uses up no command number: with 3 entries these have offsets 0 to 2, and
        // Clear History has offset 3 although it is the item at index 4.
        EXPECT_EQ(items[c.shown + 1].command, TrayMenuFiller::kHistoryFirst + c.shown);
        EXPECT_EQ(items[c.shown + 1].tag->kind, MenuItemTag::Kind::ClearHistory);
    }
}

TEST_F(TrayMenuFill, AddIsDisabledForAConfigurationAFavoriteAlreadyNames) {
    // "OFFICE" and "Office" differ only in case, and the item is still disabled. No favorite goes
    // with the second configuration, so it stays enabled.
    const TrayMenu menu =
        filled({false, {}, {testBookmark("OFFICE")}, {loaded(7, "Office"), loaded(9, "Lab", "lab.example")}});
    const std::vector<TrayMenuItem>& items = add(menu).submenu;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(disabled(items[0]));
    EXPECT_FALSE(disabled(items[1]));
    // The disabled first item keeps its number, so the offset stays equal to the index in the
    // configuration list.
    EXPECT_EQ(items[1].command, TrayMenuFiller::kAddFirst + 1);
    EXPECT_EQ(items[1].tag->kind, MenuItemTag::Kind::AddFavorite);
    EXPECT_EQ(items[1].tag->source, MenuItemTag::Source::Configuration);
    EXPECT_EQ(items[1].tag->configuration.host, "lab.example");
}

TEST_F(TrayMenuFill, CloseTunnelsTakesTheNameOfAFavoriteOfTheSameConfiguration) {
    struct Case {
        Bookmark favorite;
        std::string shown;
    };
    // Host, port and configuration name must all agree before the favorite's name is taken. Each
    // row after the first differs in just one of them, for example port 8443 against 443, and so
    // the configuration keeps its own display name.
    const Case cases[] = {
        {testBookmark("My office"), "My office"},
        {testBookmark("Other port", "ap.example", 8443), "Office (ap)"},
        {testBookmark("Other conf", "ap.example", 443, "lab"), "Office (ap)"},
        {testBookmark("Other host", "ap2.example"), "Office (ap)"},
    };
    for (const Case& c : cases) {
        const TrayMenu menu = filled({false, {}, {c.favorite}, {loaded(4, "Office (ap)")}});
        ASSERT_EQ(closeTunnels(menu).submenu.size(), 1u);
        const TrayMenuItem& item = closeTunnels(menu).submenu[0];
        EXPECT_EQ(item.text, c.shown) << c.favorite.displayName;
        EXPECT_EQ(item.command, TrayMenuFiller::kCloseTunnelsFirst);
        // The item still carries the loaded configuration with its handle 4, even when its text
        // comes from the favorite.
        EXPECT_EQ(item.tag->configuration.handle, 4u);
    }
}

TEST_F(TrayMenuFill, WithoutConfigurationsAddAndCloseTunnelsShowNone) {
    const TrayMenu menu = filled({});
    for (const TrayMenuItem* popup : {&add(menu), &closeTunnels(menu)}) {
        ASSERT_EQ(popup->submenu.size(), 1u);
        EXPECT_EQ(popup->submenu[0].text, "None");
        EXPECT_TRUE(disabled(popup->submenu[0]));
    }
}

TEST_F(TrayMenuFill, FavoritesFollowTheFixedItemsAndAreReplacedAtEachOpening) {
    TrayMenu menu = TrayMenu::normal();
    filler.fill(menu, {false, {}, {testBookmark("A"), testBookmark("B"), testBookmark("C")}, {}});
    // The second fill of the same menu has to remove A, B and C first; otherwise D would come
    // after them instead of at index 3, right behind the three fixed items.
    filler.fill(menu, {false, {}, {testBookmark("D")}, {}});
    const std::vector<TrayMenuItem>& items = favorites(menu).submenu;
    EXPECT_EQ(texts(items), (std::vector<std::string>{"Manage ...", "Add", "-", "D"}));
    EXPECT_EQ(items[3].command, TrayMenuFiller::kFavoritesFirst);
    EXPECT_EQ(items[3].tag->kind, MenuItemTag::Kind::Favorite);
    EXPECT_EQ(items[3].tag->source, MenuItemTag::Source::Favorites);
}

TEST_F(TrayMenuFill, ItemsBeyondTheirRangeAreNeverChosen) {
    TrayMenuContent content;
    for (int i = 0; i < 103; ++i)
        content.favorites.push_back(testBookmark("F" + std::to_string(i)));
    const TrayMenu menu = filled(content);
    const std::vector<TrayMenuItem>& items = favorites(menu).submenu;
    // The favorites start at index 3, and their range has 101 numbers, offsets 0 to 100. The
    // favorite with offset 100 is therefore the last usable one, and those with offsets 101 and
    // 102 are shown but disabled.
    EXPECT_FALSE(disabled(items[3 + 100]));
    EXPECT_TRUE(disabled(items[3 + 101]));
    EXPECT_TRUE(disabled(items[3 + 102]));
    // Zero means that the number belongs to no range.
    EXPECT_EQ(TrayMenuFiller::rangeOf(TrayMenuFiller::kFavoritesFirst + 101), 0u);
}

TEST_F(TrayMenuFill, RestrictionGreysPreferencesAndFavoritesUntilLifted) {
    TrayMenu menu = TrayMenu::normal();
    filler.fill(menu, {true, {}, {}, {}});
    EXPECT_TRUE(disabled(menu.items()[0]));
    EXPECT_TRUE(disabled(favorites(menu)));
    // The same menu is filled again, so the fill must clear the disabled flag as well as set it.
    filler.fill(menu, {false, {}, {}, {}});
    EXPECT_FALSE(disabled(menu.items()[0]));
    EXPECT_FALSE(disabled(favorites(menu)));
}

TEST(TrayMenuVpnFill, VpnModeFillsNothingButTheRestriction) {
    TrayMenu menu = TrayMenu::vpn();
    // History and configurations are passed on purpose and must leave no trace. Indexes 2 and 3,
    // History and Favorites in the normal menu, are About and a separator here, so filling by
    // those positions would damage the menu.
    TrayMenuFiller(true, "None", "Clear History")
        .fill(menu, {true, {testBookmark("A")}, {}, {loaded(1, "A")}});
    EXPECT_TRUE(disabled(menu.items()[0]));
    EXPECT_EQ(texts(menu.items()),
              (std::vector<std::string>{"Preferences ...", "Status", "About", "-", "Connect", "-", "Exit"}));
}

TEST(TrayMenuRanges, CommandsFallInTheirRangeOfOneHundredAndOne) {
    struct Case {
        uint32_t command;
        uint32_t range;
    };
    // The rows test the edges of the ranges: 4096 to 4196 are 101 numbers that map to 4096, while
    // 4095 and 4197 lie just outside and give 0.
    const Case cases[] = {{4095, 0},      {4096, 4096}, {4196, 4096}, {4197, 0}, {5376, 5376},
                          {5476, 5376},   {8192, 8192}, {8292, 8192}, {8293, 0}, {12288, 12288},
                          {12388, 12288}, {12389, 0},   {40011, 0},   {57665, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(TrayMenuFiller::rangeOf(c.command), c.range) << c.command;
}

} // namespace
