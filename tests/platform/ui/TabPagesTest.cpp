// test-label: unit
#include "PagesHarness.h"
#include "platform/ui/controls/TabLayout.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace uitest;
using namespace pagestest;

class TabPagesTest : public testing::Test {
protected:
    // One flag per page in the order of host.pages: {false, false, true} means that just the third
    // page shows.
    std::vector<bool> shownPages(const Host& host) {
        std::vector<bool> shown;
        for (const auto& page : host.pages)
            shown.push_back(page->isVisible());
        return shown;
    }

    Harness ui;
};

TEST_F(TabPagesTest, TabsAreItemsAndTheCurrentOneIsSetWithoutNotification) {
    Host host(ui.system);
    ASSERT_TRUE(host.create());
    EXPECT_EQ(host.items(kTabs), (std::vector<std::string>{"General", "Trusted Commands", "Diagnostic"}));
    // The first tab inserted became the current one.
    EXPECT_EQ(host.selection(kTabs), 0);
    host.select(kTabs, 2);
    EXPECT_EQ(host.selection(kTabs), 2);
    // A tab put before the current one leaves the same tab current.
    EXPECT_EQ(host.insertTab(kTabs, 0, "First"), 0);
    EXPECT_EQ(host.selection(kTabs), 3);
    // Index 99 lies past the end, so the tab is appended; four tabs exist by now and it gets index
    // 4.
    EXPECT_EQ(host.insertTab(kTabs, 99, "Last"), 4);
    EXPECT_EQ(host.insertTab(9999, 0, "nowhere"), -1);
    // With five tabs the last index is 4. Selecting 7 leaves no tab current instead of keeping the
    // old one.
    host.select(kTabs, 7);
    EXPECT_EQ(host.selection(kTabs), -1);
    EXPECT_TRUE(host.tabNotices.empty());
    host.clearItems(kTabs);
    EXPECT_TRUE(host.items(kTabs).empty());
    EXPECT_EQ(host.selection(kTabs), -1);
    // An emptied control acts like a new one: the first tab inserted becomes current.
    host.insertTab(kTabs, 0, "Again");
    EXPECT_EQ(host.selection(kTabs), 0);
}

TEST_F(TabPagesTest, ThePagesLieInTheDisplayAreaBelowTheTabs) {
    Host host(ui.system);
    ASSERT_TRUE(host.create());
    const Rect area = host.adjustRect(kTabs);
    // The width loses a margin on both sides; the height loses the tab row at the top and one
    // margin at the bottom.
    EXPECT_EQ(area,
              (Rect{kTabMargin, kTabRowHeight, 225 - 2 * kTabMargin, 179 - kTabRowHeight - kTabMargin}));
    EXPECT_EQ(host.pages[0]->placement(), area);
    EXPECT_EQ(host.pages[0]->host(), &host);
    EXPECT_EQ(host.pages[0]->hostControl(), kTabs);
    // A control too small for its tabs has no display area rather than a negative one.
    EXPECT_EQ(tabDisplayRect(Rect{0, 0, 3, 5}), (Rect{kTabMargin, kTabRowHeight, 0, 0}));
}

TEST_F(TabPagesTest, ChoosingATabNotifiesBeforeAndAfterAndShowsOnePage) {
    Host host(ui.system);
    ASSERT_TRUE(host.create());
    host.select(kTabs, 0);
    EXPECT_EQ(shownPages(host), (std::vector<bool>{true, false, false}));

    EXPECT_TRUE(host.userSelects(kTabs, 2));
    EXPECT_EQ(host.selection(kTabs), 2);
    // The order matters: the first notice comes while the change can still be refused, the second
    // once it is done.
    EXPECT_EQ(host.tabNotices,
              (std::vector<uint16_t>{notification::kTabChanging, notification::kTabChanged}));
    EXPECT_EQ(shownPages(host), (std::vector<bool>{false, false, true}));

    // The current tab chosen again, or one that does not exist, tells nothing.
    host.tabNotices.clear();
    // The result tells whether the input was possible, not whether anything changed: the current
    // tab gives true without a notice, a missing one gives false.
    EXPECT_TRUE(host.userSelects(kTabs, 2));
    EXPECT_FALSE(host.userSelects(kTabs, 3));
    EXPECT_FALSE(host.userSelects(kTabs, -1));
    EXPECT_TRUE(host.tabNotices.empty());
}

TEST_F(TabPagesTest, ARefusedChangeKeepsTheTabAndItsPage) {
    Host host(ui.system);
    ASSERT_TRUE(host.create());
    host.select(kTabs, 0);
    host.refuseLeaving = true;
    // Still true, because the click itself was taken. The refusal shows in the unchanged selection
    // and in the missing second notice.
    EXPECT_TRUE(host.userSelects(kTabs, 1));
    EXPECT_EQ(host.selection(kTabs), 0);
    EXPECT_EQ(host.tabNotices, std::vector<uint16_t>{notification::kTabChanging});
    EXPECT_EQ(shownPages(host), (std::vector<bool>{true, false, false}));
}

TEST_F(TabPagesTest, ADisabledOrHiddenTabControlTakesNoInput) {
    Host host(ui.system);
    ASSERT_TRUE(host.create());
    host.enable(kTabs, false);
    EXPECT_FALSE(host.userSelects(kTabs, 1));
    // Enabled again first, so that the next refusal can come from hiding alone.
    host.enable(kTabs, true);
    host.show(kTabs, false);
    EXPECT_FALSE(host.userSelects(kTabs, 1));
    EXPECT_TRUE(host.tabNotices.empty());
}

TEST_F(TabPagesTest, APageHandlesItsOwnControlsNotTheHost) {
    Host host(ui.system);
    ASSERT_TRUE(host.create());
    Page& page = *host.pages[0];
    // Typing a whole text counts as one change, hence the single kEditChanged below.
    EXPECT_TRUE(page.userTypes(kPageEdit, "%TEMP%\\debug.txt"));
    EXPECT_TRUE(page.userClicks(kPageButton));
    EXPECT_EQ(page.notifications,
              (std::vector<std::pair<int, uint16_t>>{{kPageEdit, notification::kEditChanged},
                                                     {kPageButton, notification::kClicked}}));
    // The host does not look into its pages for a control id, so an id on a page is reached
    // through that page.
    EXPECT_FALSE(host.hasControl(kPageEdit));
    EXPECT_TRUE(host.tabNotices.empty());
}

TEST_F(TabPagesTest, PagesEndWithTheirHostAndOpenAgainWithIt) {
    Host host(ui.system);
    ASSERT_TRUE(host.create());
    // The window ids are noted while the pages are open, so that isWindow can be asked about the
    // old ones afterwards.
    std::vector<WindowId> windows;
    for (const auto& page : host.pages)
        windows.push_back(page->windowId());
    host.destroyWindow();
    // The page objects outlive their windows: they are closed and have let go of the host, which
    // makes them ready to be opened again.
    for (size_t i = 0; i < windows.size(); ++i) {
        EXPECT_FALSE(host.pages[i]->isOpen());
        EXPECT_FALSE(ui.system.isWindow(windows[i]));
        EXPECT_EQ(host.pages[i]->host(), nullptr);
    }
    ASSERT_TRUE(host.create());
    EXPECT_TRUE(host.pages[2]->isOpen());
    // Four template ids per opening, the host and its three pages, in the same order both times.
    EXPECT_EQ(ui.backend.dialogsOpened(), (std::vector<int>{223, 224, 225, 227, 223, 224, 225, 227}));
}

TEST_F(TabPagesTest, APageGoneBeforeItsHostLeavesTheHostWhole) {
    Host host(ui.system);
    ASSERT_TRUE(host.create());
    // Destroys the page while the host is still open. The erase then drops the empty pointer, so
    // pages[1] below is the former third page.
    host.pages[1].reset();
    host.pages.erase(host.pages.begin() + 1);
    host.destroyWindow();
    EXPECT_FALSE(host.pages[0]->isOpen());
    EXPECT_FALSE(host.pages[1]->isOpen());
}

TEST_F(TabPagesTest, AModalHostsPagesEndWithItsResult) {
    Host host(ui.system);
    Page* seen = nullptr;
    // Runs inside DoModal, while the dialog is open. The page pointer is kept so the page can be
    // checked after the dialog has ended; it stays valid because host.pages still owns the object.
    ui.backend.answerDialogs([&](Dialog& open) {
        seen = host.pages[2].get();
        EXPECT_TRUE(seen->isOpen());
        EXPECT_TRUE(open.userSelects(kTabs, 2));
        EXPECT_TRUE(open.userClicks(IDOK));
        return HeadlessBackend::Answer::Done;
    });
    EXPECT_EQ(host.DoModal(), IDOK);
    ASSERT_NE(seen, nullptr);
    EXPECT_FALSE(seen->isOpen());
    EXPECT_EQ(host.current, 2);
}

TEST_F(TabPagesTest, AChildNeedsAnOpenHostWithTheControl) {
    Host host(ui.system);
    Page page(ui.system, 254);
    EXPECT_FALSE(page.createChild(host, kTabs)); // host not open
    ASSERT_TRUE(host.create());
    EXPECT_FALSE(page.createChild(host, 9999));
    // The page is not open itself, so it cannot be its own host.
    EXPECT_FALSE(page.createChild(page, 0));
    // Control 0 is accepted although 9999 is refused, so a child can be created without naming a
    // control of the host.
    EXPECT_TRUE(page.createChild(host, 0));
    EXPECT_FALSE(page.createChild(host, kTabs)); // already open
    EXPECT_FALSE(host.pages[0]->createChild(host, kTabs));
}

} // namespace
