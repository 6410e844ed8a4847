// test-label: unit
#include "platform/ui/TrayIcon.h"
#include "UiHarness.h"
#include "platform/system/Text.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace uitest;

// Checks a tray icon in both directions. TrayIcon updates its own state at once, from whichever
// thread calls it, while the back end sees that state when processPending runs, so the tests pump
// before they look at ui.backend.tray(). The other way, mouse events are posted to the owner
// window under the message number given to add. A picture has to be set before add can show
// anything.
constexpr uint32_t kTrayNotify = message::kApp + 1;

class TrayIconTest : public testing::Test {
protected:
    Harness ui;
    RecordingWindow owner;
    // The initializer uses ui and owner, so both must be declared above it.
    WindowId ownerId = ui.system.createWindow(owner, "Main");
    TrayIcon tray{ui.system};
};

TEST_F(TrayIconTest, AddWithoutAPictureDoesNothing) {
    EXPECT_FALSE(tray.add(ownerId, kTrayNotify));
    EXPECT_FALSE(tray.state().shown);
    // 0 is not accepted as a picture, so add would still have nothing to show.
    EXPECT_FALSE(tray.setIcon(0));
}

TEST_F(TrayIconTest, PictureAndTooltipSetBeforeAddAreShownByIt) {
    EXPECT_TRUE(tray.setIcon(icon::kProgram));
    tray.setTooltip("Ambrel - initializing");
    // A balloon for a hidden icon is dropped, not kept for later: balloonCount is still 0 after
    // the icon appears.
    EXPECT_FALSE(tray.showBalloon(1, "Dropped", "while hidden"));
    ui.system.processPending();
    EXPECT_FALSE(ui.backend.tray().shown);

    ASSERT_TRUE(tray.add(ownerId, kTrayNotify));
    ui.system.processPending();
    const TrayState shown = ui.backend.tray();
    EXPECT_TRUE(shown.shown);
    EXPECT_EQ(shown.iconId, icon::kProgram);
    EXPECT_EQ(shown.tooltip, "Ambrel - initializing");
    EXPECT_EQ(shown.owner, ownerId);
    EXPECT_EQ(shown.balloonCount, 0u);
}

TEST_F(TrayIconTest, BalloonsAndPicturesReachTheBackEndFromAnyThread) {
    tray.setIcon(icon::kProgram);
    tray.add(ownerId, kTrayNotify);
    // The join comes before processPending, so both changes made on the other thread are waiting
    // when this one pumps.
    std::thread tunnel([&] {
        tray.setIcon(icon::kConnectionLost);
        EXPECT_TRUE(tray.showBalloon(2, "Ambrel Warning", "Connection lost"));
    });
    tunnel.join();
    ui.system.processPending();
    const TrayState state = ui.backend.tray();
    EXPECT_EQ(state.iconId, icon::kConnectionLost);
    EXPECT_EQ(state.balloonFlags, 2u);
    EXPECT_EQ(state.balloonTitle, "Ambrel Warning");
    EXPECT_EQ(state.balloonText, "Connection lost");
    // The call named no timeout, so this is the default.
    EXPECT_EQ(state.balloonTimeoutMs, 3000);
    EXPECT_EQ(state.balloonCount, 1u);
    tray.remove();
    ui.system.processPending();
    EXPECT_FALSE(ui.backend.tray().shown);
}

TEST_F(TrayIconTest, ABurstOfChangesReachesTheBackEndOnceWithTheLastState) {
    tray.setIcon(icon::kProgram);
    tray.add(ownerId, kTrayNotify);
    std::thread dispatcher([&] {
        for (int i = 0; i < 1000; ++i)
            tray.setTooltip("Ambrel - " + std::to_string(i) + " bytes");
    });
    dispatcher.join();
    ui.system.processPending();
    // The picture, the add and a thousand tooltips were all made before the first pump, and they
    // arrive as one update with the last text, number 999.
    EXPECT_EQ(ui.backend.trayUpdates(), 1u);
    EXPECT_EQ(ui.backend.tray().tooltip, "Ambrel - 999 bytes");
    // Once an update has gone out, the next change has to schedule a new one.
    tray.setIcon(icon::kConnectionLost);
    ui.system.processPending();
    EXPECT_EQ(ui.backend.trayUpdates(), 2u);
}

TEST_F(TrayIconTest, LongTextsAreCutOnCharacterBoundaries) {
    tray.setIcon(icon::kProgram);
    tray.add(ownerId, kTrayNotify);
    // 126 ASCII bytes then a two-byte character that would end at byte 128.
    tray.setTooltip(std::string(126, 'a') + "\xc3\xa9" + "tail");
    // Keeping just the first byte of the last character would leave broken UTF-8, so the whole
    // character goes and 126 bytes remain.
    EXPECT_EQ(tray.state().tooltip, std::string(126, 'a'));
    tray.showBalloon(1, std::string(70, 't'), std::string(300, 'x'));
    // These texts are plain ASCII, so the cut can fall exactly on the limits.
    EXPECT_EQ(tray.state().balloonTitle.size(), TrayIcon::kBalloonTitleBytes);
    EXPECT_EQ(tray.state().balloonText.size(), TrayIcon::kBalloonTextBytes);
    EXPECT_EQ(platform::cutUtf8("short", 127), "short");
    // Two characters of three bytes each against a limit of 5: the second would end at 6, so 3
    // bytes stay.
    EXPECT_EQ(platform::cutUtf8("\xe2\x82\xac\xe2\x82\xac", 5), "\xe2\x82\xac");
}

TEST_F(TrayIconTest, MouseEventsArePostedToTheOwner) {
    tray.mouseEvent(message::kLeftButtonDown); // not shown yet: nothing
    tray.setIcon(icon::kProgram);
    tray.add(ownerId, kTrayNotify);
    tray.mouseEvent(message::kLeftButtonDown);
    tray.mouseEvent(message::kLeftButtonUp);
    tray.mouseEvent(message::kLeftButtonDoubleClick);
    tray.mouseEvent(message::kContextMenu);
    ui.system.processPending();
    const uintptr_t icon = TrayIcon::kIconId;
    // The icon id travels in wParam and the mouse message in lParam. The press sent before add is
    // not in the list.
    EXPECT_EQ(owner.parameters(kTrayNotify),
              (std::vector<std::pair<uintptr_t, intptr_t>>{{icon, message::kLeftButtonDown},
                                                           {icon, message::kLeftButtonUp},
                                                           {icon, message::kLeftButtonDoubleClick},
                                                           {icon, message::kContextMenu}}));
}

TEST_F(TrayIconTest, ARestartedTrayHostGetsTheIconAsItWas) {
    tray.setIcon(icon::kConnectionLost);
    tray.setTooltip("Ambrel - 1 tunnel");
    tray.add(ownerId, kTrayNotify);
    ui.system.processPending();
    // Clears the back end's copy alone. TrayIcon still holds its state and must send all of it
    // again, although nothing in it has changed since.
    ui.backend.trayChanged(TrayState{}); // the host forgot it
    tray.hostRestarted();
    ui.system.processPending();
    EXPECT_TRUE(ui.backend.tray().shown);
    EXPECT_EQ(ui.backend.tray().iconId, icon::kConnectionLost);
    EXPECT_EQ(ui.backend.tray().tooltip, "Ambrel - 1 tunnel");
}

} // namespace
