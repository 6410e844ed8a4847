// test-label: peer
// The ambrel program with Qt windows on a real X server (Xvfb) of the test's own, a tray host
// (trayer) and no session bus, against testap with a login: the user's side is typed and clicked
// by xdotool and read back from the server's window tree.
#include "app/application/AmbrelVersion.h"
#include "app/program/AmbrelProcess.h"
#include "app/program/DemoTestBed.h"
#include "app/program/ProgramTestFiles.h"
#include "app/startup/Link.h"
#include "fixtures/ap/EndToEndPorts.h"
#include "fixtures/display/XvfbDisplay.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunQuietly.h"
#include "fixtures/process/UserHiveValue.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;
constexpr const char* kLoginTitle = "Ambrel Authentication";
constexpr int kDisplayPatience = 30000;
constexpr std::chrono::seconds kAnswerAgainAfter{10};

class AmbrelDisplayPeer : public DemoTestBed {
protected:
    void SetUp() override {
        const std::string reason = XvfbDisplay::unusableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        DemoTestBed::SetUp();
        if (HasFatalFailure())
            return;
        x = std::make_unique<XvfbDisplay>(root.string() + "/");
        ASSERT_TRUE(x->started()) << x->log();
        host = startTrayHost("trayer.log");
        ASSERT_TRUE(host) << tellTrayHost();
    }
    void TearDown() override {
        if (HasFailure() && x && x->started())
            std::cerr << "--- the display's windows:\n"
                      << x->tree() << tellTrayHost() << "--- Xvfb's log:\n"
                      << x->log();
        DemoTestBed::TearDown();
    }

    // The tray host with its panel on the display; null when the panel did not come.
    std::unique_ptr<ChildProgram> startTrayHost(const std::string& log) {
        hostLogs.push_back(root.string() + "/" + log);
        std::unique_ptr<ChildProgram> started =
            x->start({"trayer", "--SetDockType", "true"}, hostLogs.back());
        if (!XvfbDisplay::waitFor([&] { return x->hasTrayPanel() || !started->running(); },
                                  kDisplayPatience) ||
            !x->hasTrayPanel())
            return nullptr;
        return started;
    }
    std::string tellTrayHost() const {
        std::string told;
        for (const std::string& log : hostLogs)
            told += "--- " + log + ":\n" + fileText(log);
        return told;
    }
    // asked: the program asks whether to load the link, as it does for a link a browser hands it.
    std::unique_ptr<AmbrelProcess> onDisplay(bool asked = false) const {
        std::vector<std::string> arguments{link()};
        if (!asked)
            arguments.insert(arguments.begin(), "-dontwarnonlink");
        return std::make_unique<AmbrelProcess>(arguments, "", x->name());
    }
    // The id of the program's mapped window titled title; empty when none.
    std::string shownWindowTitled(const std::string& title) const {
        const std::string ids = programOutput({"env", "DISPLAY=" + x->name(), "xdotool", "search",
                                               "--onlyvisible", "--name", "^" + title + "$"});
        return ids.substr(0, ids.find('\n'));
    }
    std::string awaitWindow(const std::string& title) const {
        std::string window;
        XvfbDisplay::waitFor([&] { return !(window = shownWindowTitled(title)).empty(); }, kDisplayPatience);
        return window;
    }
    std::string awaitDockedIcon() const {
        std::string icon;
        XvfbDisplay::waitFor([&] { return !(icon = x->dockedWindow("ambrel")).empty(); }, kDisplayPatience);
        return icon;
    }
    bool xdotool(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"env", "DISPLAY=" + x->name(), "xdotool"});
        return runQuietly(arguments);
    }
    // Ids of the program's windows that are mapped, newline-separated.
    std::string shownWindows() const {
        return programOutput(
            {"env", "DISPLAY=" + x->name(), "xdotool", "search", "--onlyvisible", "--classname", "^ambrel$"});
    }
    // A mapped window of the program that was not among those shown before; empty when none came
    // in time.
    std::string awaitNewWindow(const std::string& before) const {
        std::string fresh;
        XvfbDisplay::waitFor(
            [&] {
                std::istringstream now(shownWindows());
                while (std::getline(now, fresh))
                    if (("\n" + before).find("\n" + fresh + "\n") == std::string::npos)
                        return true;
                fresh.clear();
                return false;
            },
            kDisplayPatience);
        return fresh;
    }
    // Keeps a picture of the whole screen where the build keeps test output (or AMBREL_TEST_ARTIFACTS
    // names); a missing `import` costs only the picture.
    void keepScreenshot(const std::string& name) const {
        const char* artifacts = std::getenv("AMBREL_TEST_ARTIFACTS");
        const fs::path folder = artifacts != nullptr ? fs::path(artifacts) : buildFolder() / "Testing";
        fs::create_directories(folder);
        const fs::path picture = folder / (name + "-" + std::to_string(::getpid()) + ".png");
        if (runQuietly({"import", "-display", x->name(), "-window", "root", picture.string()}))
            std::cout << "screenshot kept at " << picture.string() << std::endl;
        else
            std::cout << "no screenshot: `import` (imagemagick) is missing or failed" << std::endl;
    }
    // testap asks for a login before every document: each prompt that shows is typed into (the
    // password has the focus first, as the user name is filled in; the user name is before it)
    // until the configuration is loaded.
    // Keys typed while a loaded machine had not yet given the prompt the focus are lost, so a
    // prompt still shown a while after its answer is answered again, its fields replaced.
    bool logInUntilLoaded(AmbrelProcess& running) const {
        std::string answered;
        auto answeredAt = std::chrono::steady_clock::now();
        return XvfbDisplay::waitFor(
            [&] {
                if (running.count(kLoaded) > 0)
                    return true;
                const std::string dialog = shownWindowTitled(kLoginTitle);
                if (dialog.empty() ||
                    (dialog == answered && std::chrono::steady_clock::now() - answeredAt < kAnswerAgainAfter))
                    return false;
                answered = dialog;
                xdotool({"windowfocus", "--sync", dialog, "key", "shift+Tab", "ctrl+a", "type", "demo"});
                xdotool({"key", "Tab", "ctrl+a", "type", "demo-password"});
                xdotool({"key", "Return"});
                answeredAt = std::chrono::steady_clock::now();
                return false;
            },
            static_cast<int>(kPatience.count()));
    }

    // The window's pixels as raw RGB (no metadata that would differ between equal pictures); empty
    // when `import` is missing or failed.
    std::string windowPixels(const std::string& window) const {
        const fs::path raw = root / "window.rgb";
        fs::remove(raw);
        runQuietly({"import", "-display", x->name(), "-window", window, "rgb:" + raw.string()});
        return fileText(raw);
    }
    // Waits until the window's picture stays the same for two seconds (its poller redraws once a
    // second); gives that picture.
    std::string settledPixels(const std::string& window) const {
        std::string settled;
        auto since = std::chrono::steady_clock::now();
        XvfbDisplay::waitFor(
            [&] {
                const std::string now = windowPixels(window);
                if (now != settled) {
                    settled = now;
                    since = std::chrono::steady_clock::now();
                }
                return !settled.empty() && std::chrono::steady_clock::now() - since > std::chrono::seconds(2);
            },
            kDisplayPatience);
        return settled;
    }

    // The program logged in, its icon docked and its menu opened by a click on the icon.
    void openMenuLoggedIn() {
        program = onDisplay();
        ASSERT_TRUE(logInUntilLoaded(*program)) << program->log();
        const std::string icon = awaitDockedIcon();
        ASSERT_FALSE(icon.empty()) << program->log();
        const std::string beforeClick = shownWindows();
        ASSERT_TRUE(xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"}));
        ASSERT_FALSE(awaitNewWindow(beforeClick).empty()) << program->log();
    }

    std::unique_ptr<XvfbDisplay> x;
    // Lives past TearDown, so that the windows it prints after a failure include the program's.
    std::unique_ptr<AmbrelProcess> program;
    std::unique_ptr<ChildProgram> host;
    std::vector<std::string> hostLogs;
};

TEST_F(AmbrelDisplayPeer, TheIconDocksComesBackWithItsTooltipAndTheMenuExitsByKeysWithZero) {
    program = onDisplay();
    ASSERT_TRUE(logInUntilLoaded(*program)) << program->log();
    ASSERT_FALSE(awaitDockedIcon().empty()) << program->log();

    host->stop();
    host = startTrayHost("trayer-again.log");
    ASSERT_TRUE(host) << tellTrayHost();
    const std::string icon = awaitDockedIcon();
    ASSERT_FALSE(icon.empty()) << program->log();

    const std::string before = shownWindows();
    ASSERT_TRUE(xdotool({"mousemove", "--window", icon, "8", "8"}));
    const std::string tip = awaitNewWindow(before);
    EXPECT_FALSE(tip.empty()) << "no tooltip over the icon";

    // A click is held for the double-click interval before the menu opens.
    // Taken before the click: on a loaded machine the menu may be open before a look after it.
    const std::string beforeClick = shownWindows();
    ASSERT_TRUE(xdotool({"click", "1"}));
    const std::string withMenu = awaitNewWindow(beforeClick);
    ASSERT_FALSE(withMenu.empty()) << program->log();
    keepScreenshot("ambrel-tray-menu");

    // Up from no item wraps to the last one, Exit.
    ASSERT_TRUE(xdotool({"key", "Up", "Return"}));
    EXPECT_EQ(program->exitCode(Ambrel::kShutDownBoundMs + 10000), 0) << program->log();
}

// The refusal is only logged while loading: started from the desktop, the program would end with
// nothing shown but a progress window that vanished.
TEST_F(AmbrelDisplayPeer, ALinkThatCannotLoadIsToldInAWindowBeforeTheProgramEnds) {
    const std::string refused =
        "qrtp://127.0.0.1:" + std::to_string(endtoend::freeTcpPort("127.0.0.1")) + "/demo";
    program =
        std::make_unique<AmbrelProcess>(std::vector<std::string>{"-dontwarnonlink", refused}, "", x->name());
    const std::string told = awaitWindow("Ambrel Message");
    ASSERT_FALSE(told.empty()) << program->log();
    EXPECT_EQ(program->exitCode(0), -1) << "the program waits for the window";
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", told, "key", "Return"}));
    EXPECT_EQ(program->exitCode(Ambrel::kShutDownBoundMs + 10000), Link::kNoneLoadedExitCode)
        << program->log();
    EXPECT_TRUE(program->waitFor("ambrel: no link of the command line loaded: 5030008")) << program->log();
}

// The answer comes as a key press of its own, with no other event to wake the program after it.
TEST_F(AmbrelDisplayPeer, EnterOnTheLinkQuestionLoadsTheConfigurationFromTheAccessPoint) {
    program = onDisplay(true);
    const std::string question = awaitWindow(ambrel_version::kProductName);
    ASSERT_FALSE(question.empty()) << program->log();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", question, "key", "Return"}));

    EXPECT_TRUE(logInUntilLoaded(*program)) << program->log();
    EXPECT_TRUE(ap->waitFor(kLoginPassed)); // its log is read by a thread that may lag behind
}

// A link a browser hands a second copy has no terminal to be told on: why the running copy did not
// take it shows in a window.
TEST_F(AmbrelDisplayPeer, WhyTheRunningCopyDidNotTakeALinkShowsInAWindow) {
    AmbrelProcess first({"-dontlisten"}, "", x->name());
    ASSERT_TRUE(first.waitFor("The message loop runs")) << first.log();
    AmbrelProcess second({"-dontwarnonlink", link()}, "", x->name());
    const std::string alert = awaitWindow("Ambrel Message");
    ASSERT_FALSE(alert.empty()) << second.log();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", alert, "key", "Return"}));
    EXPECT_EQ(second.exitCode(kDisplayPatience), Link::kNoneLoadedExitCode) << second.log();
    EXPECT_EQ(endSession(first), 0) << first.log();
}

TEST_F(AmbrelDisplayPeer, ADoubleClickOnTheIconShowsTheStatusWhichCountsTunnelTraffic) {
    program = onDisplay();
    ASSERT_TRUE(logInUntilLoaded(*program)) << program->log();
    const std::string icon = awaitDockedIcon();
    ASSERT_FALSE(icon.empty()) << program->log();

    ASSERT_TRUE(
        xdotool({"mousemove", "--window", icon, "8", "8", "click", "--repeat", "2", "--delay", "80", "1"}));
    const std::string status = awaitWindow("Ambrel Status");
    ASSERT_FALSE(status.empty()) << program->log();
    // Idle: zero bytes and zero rates, drawn once a second without change.
    const std::string idle = settledPixels(status);
    ASSERT_FALSE(idle.empty()) << "no picture of the window: `import` (imagemagick) is missing or failed";

    const fs::path fetched = root / "fetched.bin";
    programOutput({"curl", "-sS", "--max-time", "30", "-o", fetched.string(),
                   "http://127.0.0.1:" + std::to_string(tunnelPort) + "/file.bin"});
    ASSERT_EQ(fileText(fetched).size(), served.size());
    EXPECT_TRUE(XvfbDisplay::waitFor([&] { return windowPixels(status) != idle; }, kDisplayPatience))
        << "the byte counts stayed at 0";
    keepScreenshot("ambrel-status");

    EXPECT_EQ(endSession(*program), 0) << program->log();
}

TEST_F(AmbrelDisplayPeer, AFavoriteTypedIntoTheFormFromTheTrayMenuAppearsInTheList) {
    ASSERT_NO_FATAL_FAILURE(openMenuLoggedIn());
    // Preferences, History, Favorites, its first entry "Manage ...".
    ASSERT_TRUE(xdotool({"key", "Down", "Down", "Down", "Right", "Return"}));
    const std::string favorites = awaitWindow("Ambrel Favorites");
    ASSERT_FALSE(favorites.empty()) << program->log();
    const std::string empty = settledPixels(favorites);
    ASSERT_FALSE(empty.empty()) << "no picture of the window: `import` (imagemagick) is missing or failed";

    // The list has the focus; the next is "New ...".
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", favorites, "key", "Tab", "space"}));
    const std::string form = awaitWindow("Add Favorite");
    ASSERT_FALSE(form.empty()) << program->log();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", form, "type", "Lab"}));
    ASSERT_TRUE(xdotool({"key", "Tab", "type", "lab.example:8443"}));
    ASSERT_TRUE(xdotool({"key", "Tab", "type", "office"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(
        XvfbDisplay::waitFor([&] { return shownWindowTitled("Add Favorite").empty(); }, kDisplayPatience));
    EXPECT_TRUE(XvfbDisplay::waitFor([&] { return windowPixels(favorites) != empty; }, kDisplayPatience))
        << "no row came";
    keepScreenshot("ambrel-favorites");

    EXPECT_EQ(endSession(*program), 0) << program->log();
}

// Places are given in the window's dialog units and turned into pixels by the window's own size
// (239 x 210 units), so that the test does not depend on the display's font.
TEST_F(AmbrelDisplayPeer, PreferencesFromTheTrayShowsFourTabsAndOkStoresTheMovedSlider) {
    ASSERT_NO_FATAL_FAILURE(openMenuLoggedIn());
    ASSERT_TRUE(xdotool({"key", "Down", "Return"})); // Preferences, the first item
    const std::string window = awaitWindow("Ambrel Preferences");
    ASSERT_FALSE(window.empty()) << program->log();

    const std::string geometry =
        programOutput({"env", "DISPLAY=" + x->name(), "xdotool", "getwindowgeometry", "--shell", window});
    const auto number = [&geometry](const std::string& name) {
        const size_t at = geometry.find(name + "=");
        return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + name.size() + 1);
    };
    const int width = number("WIDTH");
    const int height = number("HEIGHT");
    ASSERT_GT(width, 0) << geometry;
    ASSERT_GT(height, 0) << geometry;
    const auto clickAt = [&](int unitsX, int unitsY) {
        return xdotool({"mousemove", "--window", window, std::to_string(unitsX * width / 239),
                        std::to_string(unitsY * height / 210), "click", "1"});
    };
    // Each step changes the picture from the one before.
    std::string shown = settledPixels(window);
    ASSERT_FALSE(shown.empty()) << "no picture of the window: `import` (imagemagick) is missing or failed";
    const auto changed = [&] {
        std::string now;
        const bool differs = XvfbDisplay::waitFor(
            [&] {
                now = windowPixels(window);
                return !now.empty() && now != shown;
            },
            kDisplayPatience);
        shown = settledPixels(window);
        return differs;
    };

    // A click on the first tab gives the row of tabs the keys; Right goes to the next tab.
    ASSERT_TRUE(clickAt(20, 14));
    keepScreenshot("ambrel-preferences-general"); // the update server's box closed above its check box
    for (const char* tab : {"Trusted Commands", "Diagnostic", "Synchronization"}) {
        ASSERT_TRUE(xdotool({"key", "Right"}));
        EXPECT_TRUE(changed()) << "no page for " << tab;
    }
    ASSERT_TRUE(xdotool({"key", "Left"}));
    EXPECT_TRUE(changed()) << "the Diagnostic page did not come back";
    // The top of the level slider: from Error up towards Trace.
    ASSERT_TRUE(clickAt(33, 137));
    EXPECT_TRUE(changed()) << "the slider did not move";
    keepScreenshot("ambrel-preferences");

    ASSERT_TRUE(clickAt(153, 198)); // OK
    EXPECT_TRUE(XvfbDisplay::waitFor([&] { return shownWindowTitled("Ambrel Preferences").empty(); },
                                     kDisplayPatience))
        << program->log();
    std::uint32_t type = 0;
    const std::vector<std::uint8_t> level =
        readUserHiveValue("Software\\Tarnhollow\\Ambrel", "LogLevel", &type);
    ASSERT_EQ(level.size(), 4u) << "the shown component's level is stored at OK";
    EXPECT_GT(level[0], 1) << "the slider went up from Error";

    EXPECT_EQ(endSession(*program), 0) << program->log();
}

TEST_F(AmbrelDisplayPeer, SigtermWhileTheLoginDialogIsOpenEndsWithZeroAndNoLogin) {
    program = onDisplay();
    ASSERT_FALSE(awaitWindow(kLoginTitle).empty()) << program->log();

    EXPECT_EQ(endSession(*program), 0) << program->log();

    EXPECT_FALSE(listensOn(tunnelPort));
    EXPECT_EQ(ap->count(kLoginPassed), 0u);
    EXPECT_TRUE(shownWindowTitled(kLoginTitle).empty());
}

} // namespace
