// test-label: unit
#include "support/QtHarness.h"

#include "platform/ui/TrayIcon.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/WindowHandler.h"
#include "platform/ui/qt/QtTrayIcon.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace qttest;

constexpr uint32_t kTrayNotify = message::kApp + 1;

// The owner window: records the tray's mouse messages.
class TrayOwner : public WindowHandler {
public:
    intptr_t handleMessage(Message& received) override {
        if (received.message == kTrayNotify && received.wParam == TrayIcon::kIconId)
            mouse.push_back(static_cast<uint32_t>(received.lParam));
        return 0;
    }
    std::vector<uint32_t> mouse;
};

class QtTrayTest : public ::testing::Test, public QtHarness {
public:
    QtTrayTest() {
        setUiLogSink([this](int level, const std::string& text) { logged.emplace_back(level, text); });
        owner = system.createWindow(handler, "Ambrel");
    }
    ~QtTrayTest() override {
        system.destroyWindow(owner);
        setUiLogSink(nullptr);
    }

    // The tray's changes reach the back-end at the layer's next pass.
    void settle() {
        bool passed = false;
        system.postTask([&] { passed = true; });
        runUntil([&] { return passed; });
    }

    std::vector<std::pair<int, std::string>> logged;
    TrayOwner handler;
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
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.iconId, icon::kConnectionLost);
    EXPECT_EQ(seen.tooltip, "Ambrel - connected");
    EXPECT_EQ(seen.balloonCount, 1u);
    EXPECT_FALSE(backend.trayIcon().docked());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, 2);

    // The layer goes on: a dialog still opens and ends.
    FormDialog form(system);
    form.whenShown = [](FormDialog& shown) { shown.endDialog(IDOK); };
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
    shown.activated(QSystemTrayIcon::DoubleClick);
    settle();
    EXPECT_EQ(handler.mouse, std::vector<uint32_t>{message::kLeftButtonDoubleClick});

    handler.mouse.clear();
    shown.activated(QSystemTrayIcon::Trigger);
    settle();
    EXPECT_TRUE(handler.mouse.empty()); // held for the interval
    runUntil([&] { return handler.mouse.size() == 2; });
    EXPECT_EQ(handler.mouse, (std::vector<uint32_t>{message::kLeftButtonDown, message::kLeftButtonUp}));

    handler.mouse.clear();
    shown.activated(QSystemTrayIcon::Context);
    runUntil([&] { return !handler.mouse.empty(); });
    EXPECT_EQ(handler.mouse, std::vector<uint32_t>{message::kContextMenu});
}

} // namespace
