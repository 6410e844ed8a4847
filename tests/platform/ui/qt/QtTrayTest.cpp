// test-label: unit
#include "support/QtHarness.h"

#include "platform/ui/TrayIcon.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/qt/QtTrayIcon.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace qttest;

// Follows the tray icon in both directions without a tray host: icon, tooltip and balloon go down
// to the back-end's state, and activations come back to the owner window as mouse messages.
// Neither is complete at once, so the tests call settle or runUntil between an action and its
// check.
constexpr uint32_t kTrayNotify = message::kApp + 1;

// What reached the owner window from the tray icon, as mouse messages.
std::vector<intptr_t> mouseOf(const RecordingWindow& owner) {
    std::vector<intptr_t> mouse;
    for (const auto& [icon, event] : owner.parameters(kTrayNotify)) {
        // The first parameter names the icon and the second carries the mouse message.
        if (icon == TrayIcon::kIconId)
            mouse.push_back(event);
    }
    return mouse;
}

class QtTrayTest : public ::testing::Test, public QtHarness {
public:
    QtTrayTest() {
        setUiLogSink([this](int level, const std::string& text) { logged.emplace_back(level, text); });
        owner = system.createWindow(handler, "Ambrel");
    }
    ~QtTrayTest() override {
        system.destroyWindow(owner);
        // The sink points into this fixture, so it must be removed before logged is destroyed.
        setUiLogSink(nullptr);
    }

    // The tray's changes reach the back-end at the layer's next pass.
    void settle() {
        // The posted task marks the pass: once it has run, changes made before the call have
        // arrived.
        bool passed = false;
        system.postTask([&] { passed = true; });
        runUntil([&] { return passed; });
    }

    std::vector<std::pair<int, std::string>> logged;
    RecordingWindow handler;
    WindowId owner = 0;
};

TEST_F(QtTrayTest, WithoutATrayHostItLogsOnceAndRunsOn) {
    TrayIcon tray(system);
    tray.setIcon(icon::kProgram);
    tray.setTooltip("Ambrel - connected");
    ASSERT_TRUE(tray.add(owner, kTrayNotify));
    tray.setIcon(icon::kConnectionLost);
    EXPECT_TRUE(tray.showBalloon(2, "Ambrel Warning", "The tunnel is down"));
    settle();

    const TrayState& seen = backend.trayIcon().state();
    // Shown is what the program asked for, docked below is whether a host took the icon, so the
    // two differ here.
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.iconId, icon::kConnectionLost);
    EXPECT_EQ(seen.tooltip, "Ambrel - connected");
    EXPECT_EQ(seen.balloonCount, 1u);
    EXPECT_FALSE(backend.trayIcon().docked());
    // Adding the icon, changing it and showing a balloon give one warning together, not one each.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, 2);

    // The layer goes on: a dialog still opens and ends.
    ShownForm form(system);
    form.whenShown = [](ShownForm& shown) { shown.endDialog(IDOK); };
    EXPECT_EQ(form.DoModal(), IDOK);
    tray.remove();
    settle();
    EXPECT_FALSE(backend.trayIcon().state().shown);
}

TEST_F(QtTrayTest, AClickWaitsForTheDoubleClickIntervalAndADoubleClickReplacesIt) {
    TrayIcon tray(system);
    tray.setIcon(icon::kProgram);
    ASSERT_TRUE(tray.add(owner, kTrayNotify));
    settle();
    QtTrayIcon& shown = backend.trayIcon();

    shown.activated(QSystemTrayIcon::Trigger);
    // Comes within the interval, so the click held back from the Trigger is dropped and only the
    // double click arrives.
    shown.activated(QSystemTrayIcon::DoubleClick);
    settle();
    EXPECT_EQ(mouseOf(handler), std::vector<intptr_t>{message::kLeftButtonDoubleClick});

    handler.received.clear();
    shown.activated(QSystemTrayIcon::Trigger);
    settle();
    EXPECT_TRUE(mouseOf(handler).empty()); // held for the interval
    // Waits for both messages, because a single click is delivered as a press and a release.
    runUntil([&] { return mouseOf(handler).size() == 2; });
    EXPECT_EQ(mouseOf(handler), (std::vector<intptr_t>{message::kLeftButtonDown, message::kLeftButtonUp}));

    handler.received.clear();
    shown.activated(QSystemTrayIcon::Context);
    runUntil([&] { return !mouseOf(handler).empty(); });
    EXPECT_EQ(mouseOf(handler), std::vector<intptr_t>{message::kContextMenu});
}

} // namespace
