// test-label: unit
#include "app/tray/SimpleTray.h"

#include "app/support/HeadlessUi.h"
#include "platform/ui/WindowHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform::ui;

// Gives the tray icon a window to belong to; it ignores every message.
class MainWindow : public WindowHandler {
public:
    intptr_t handleMessage(Message&) override { return 0; }
};

class SimpleTrayTest : public testing::Test {
protected:
    // What the tray host shows once the GUI thread has passed the changes on.
    TrayState shown() {
        // The tray's changes reach the host through the GUI thread's queue, so reading the host
        // without running the queue first would show an older state.
        ui.system.processPending();
        return ui.backend.tray();
    }

    // The order matters: the window needs ui and main, and the tray needs ui.system. Destruction
    // runs backwards, so the tray goes first, while the window system still exists.
    HeadlessUi ui;
    MainWindow main;
    WindowId mainWindow = ui.system.createWindow(main, "Ambrel");
    SimpleTray tray{ui.system};
};

TEST_F(SimpleTrayTest, APictureAndTooltipSetBeforeAddAreShownByIt) {
    tray.setIcon(NotificationIcon::kIconConnected);
    tray.setTooltip("Ambrel - Disconnected");
    EXPECT_FALSE(tray.isShown());
    // Neither the object nor the host shows anything yet; the two are checked apart because the
    // host learns of changes later.
    EXPECT_FALSE(shown().shown);

    tray.add(mainWindow);
    EXPECT_TRUE(tray.isShown());
    const TrayState state = shown();
    EXPECT_TRUE(state.shown);
    EXPECT_EQ(state.iconId, NotificationIcon::kIconConnected);
    EXPECT_EQ(state.tooltip, "Ambrel - Disconnected");
    EXPECT_EQ(state.owner, mainWindow);
    EXPECT_EQ(state.callbackMessage, 32769u);
}

TEST_F(SimpleTrayTest, ABalloonBeforeAddIsDropped) {
    // With a picture set, the missing add() is the only reason left for the balloon to be dropped.
    tray.setIcon(NotificationIcon::kIconConnected);
    tray.showBalloon(NotificationIcon::kWarning, "Ambrel Warning", "lost before anyone could see it");
    tray.add(mainWindow);
    const TrayState state = shown();
    EXPECT_EQ(state.balloonCount, 0u);
    EXPECT_EQ(state.balloonText, "");
}

TEST_F(SimpleTrayTest, AddWithoutAPictureLeavesTheIconAway) {
    // 0 means no picture. Before add() it keeps the icon from being shown; on an icon already
    // shown, as at the end of this test, it leaves the last picture in place.
    tray.setIcon(0);
    tray.add(mainWindow);
    EXPECT_FALSE(tray.isShown());
    EXPECT_FALSE(shown().shown);
    tray.setIcon(NotificationIcon::kIconConnectionLost);
    tray.add(mainWindow);
    EXPECT_TRUE(tray.isShown());
    tray.setIcon(0);
    EXPECT_EQ(shown().iconId, NotificationIcon::kIconConnectionLost);
}

TEST_F(SimpleTrayTest, AfterTheTrayHostRestartsTheIconComesBackWithItsLastPictureAndTooltip) {
    tray.setIcon(NotificationIcon::kIconConnected);
    tray.add(mainWindow);
    // Changed after add(), so the restart must bring back the current picture and tooltip, not
    // those the icon was added with.
    tray.setIcon(NotificationIcon::kIconConnectionLost);
    tray.setTooltip("Ambrel - Connection lost");
    tray.addAgainAfterHostRestart();
    const TrayState state = shown();
    EXPECT_TRUE(state.shown);
    EXPECT_EQ(state.iconId, NotificationIcon::kIconConnectionLost);
    EXPECT_EQ(state.tooltip, "Ambrel - Connection lost");
    EXPECT_EQ(state.owner, mainWindow);
}

TEST_F(SimpleTrayTest, ARemovedIconStaysAwayWhenTheTrayHostRestarts) {
    tray.setIcon(NotificationIcon::kIconConnected);
    tray.add(mainWindow);
    tray.remove();
    // The restart must not undo remove(), even though the tray was given a picture and an owner
    // before.
    tray.addAgainAfterHostRestart();
    EXPECT_FALSE(tray.isShown());
    EXPECT_FALSE(shown().shown);
}

TEST_F(SimpleTrayTest, ABalloonCarriesItsFlagsTitleAndTextAsTheyAre) {
    tray.setIcon(NotificationIcon::kIconConnected);
    tray.setTooltip("Ambrel - Connected");
    tray.add(mainWindow);
    // The percent signs would be altered if the text were ever used as a format string.
    tray.showBalloon(NotificationIcon::kWarning, "Ambrel Warning", "50% of %s went %n");
    const TrayState state = shown();
    EXPECT_EQ(state.balloonFlags, NotificationIcon::kWarning);
    EXPECT_EQ(state.balloonTitle, "Ambrel Warning");
    EXPECT_EQ(state.balloonText, "50% of %s went %n");
    EXPECT_EQ(state.balloonTimeoutMs, 3000);
    EXPECT_EQ(state.balloonCount, 1u);
    EXPECT_EQ(state.tooltip, "Ambrel - Connected") << "a balloon leaves the tooltip alone";
}

TEST_F(SimpleTrayTest, LongTextsAreCutWhereTheirFieldsEndButNeverInsideACharacter) {
    tray.setIcon(NotificationIcon::kIconConnected);
    tray.add(mainWindow);
    // "é" takes two bytes, so an odd limit falls inside one.
    const auto repeated = [](const std::string& piece, size_t times) {
        std::string text;
        for (size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // The tooltip holds 127 bytes. 100 times "é" is 200 bytes, and byte 127 would be the first
    // half of the 64th "é", so the cut falls after 63 of them, at 126.
    const struct {
        const char* name;
        std::string text;
        size_t expectedBytes;
    } cases[] = {
        {"ascii at the limit", std::string(127, 't'), 127},
        {"ascii over the limit", std::string(300, 't'), 127},
        {"two-byte characters", repeated("\xC3\xA9", 100), 126},
        {"short", "Ambrel", 6},
    };
    for (const auto& c : cases) {
        tray.setTooltip(c.text);
        tray.showBalloon(NotificationIcon::kInformation, c.text, c.text + c.text + c.text);
        const TrayState state = shown();
        EXPECT_EQ(state.tooltip, c.text.substr(0, c.expectedBytes)) << c.name;
        EXPECT_LE(state.balloonTitle.size(), 63u) << c.name;
        EXPECT_LE(state.balloonText.size(), 255u) << c.name;
        // Compared with as much of the source as was kept: the title may be shorter but must be an
        // unchanged beginning of it.
        EXPECT_EQ(state.balloonTitle, c.text.substr(0, state.balloonTitle.size())) << c.name;
        EXPECT_EQ((c.text + c.text + c.text).substr(0, state.balloonText.size()), state.balloonText)
            << c.name;
        // 0xC3 is the first byte of "é"; a text ending in it would have been cut inside the
        // character.
        EXPECT_NE(static_cast<unsigned char>(state.balloonTitle.back()), 0xC3) << c.name;
        EXPECT_NE(static_cast<unsigned char>(state.balloonText.back()), 0xC3) << c.name;
    }
    // Both limits are odd, so each cut steps back one byte: the 80-byte title is cut to 62 instead
    // of 63, the 400-byte text to 254 instead of 255.
    tray.showBalloon(NotificationIcon::kInformation, repeated("\xC3\xA9", 40), repeated("\xC3\xA9", 200));
    const TrayState state = shown();
    EXPECT_EQ(state.balloonTitle.size(), 62u);
    EXPECT_EQ(state.balloonText.size(), 254u);
}

TEST_F(SimpleTrayTest, TheIconGoesWithTheObject) {
    {
        // The fixture's own tray is never added here, so what the host shows comes from this
        // object alone, and its destructor has to take the icon away without a call to remove().
        SimpleTray passing(ui.system);
        passing.setIcon(NotificationIcon::kIconConnected);
        passing.add(mainWindow);
        EXPECT_TRUE(shown().shown);
    }
    EXPECT_FALSE(shown().shown);
}

// The tunnels, the dispatcher and the GUI thread change the icon at once; every balloon is
// counted and the tray host ends with what the icon holds.
TEST_F(SimpleTrayTest, EightThreadsChangeTheIconWhileTheGuiThreadShowsIt) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    tray.setIcon(NotificationIcon::kIconConnected);
    tray.add(mainWindow);
    // The threads are started from a worker, which leaves this thread free to run the GUI loop and
    // pass changes on while they are still being made.
    ui.runBeside([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is copied because the loop changes it while the threads run; what is captured by
            // reference outlives them, as they are joined below.
            threads.emplace_back([&, t] {
                const std::string name = "tunnel " + std::to_string(t);
                for (int round = 0; round < kRounds; ++round) {
                    tray.setIcon(round % 2 == 0 ? NotificationIcon::kIconConnectionLost
                                                : NotificationIcon::kIconConnected);
                    tray.setTooltip("Ambrel - " + name);
                    tray.showBalloon(NotificationIcon::kInformation, name,
                                     name + " round " + std::to_string(round));
                }
            });
        }
        // Joined before the work ends, so all 8 * 200 = 1600 balloons have been requested when
        // runBeside() returns.
        for (std::thread& thread : threads)
            thread.join();
    });
    const TrayState final = shown();
    // Which thread comes last is not known, so the host is compared with the tray's own state
    // instead of fixed values.
    const TrayState held = tray.state();
    EXPECT_EQ(final.balloonCount, static_cast<uint64_t>(kThreads * kRounds));
    EXPECT_EQ(final.iconId, held.iconId);
    EXPECT_EQ(final.tooltip, held.tooltip);
    EXPECT_EQ(final.balloonText, held.balloonText);
    // Each thread ends with round 199, so the last balloon of all is from round 199 too. Title
    // "tunnel 3" must then go with text "tunnel 3 round 199"; a title from another thread would
    // not match.
    EXPECT_EQ(final.balloonTitle + " round " + std::to_string(kRounds - 1), final.balloonText)
        << "title and text of one balloon stay together";
}

} // namespace
