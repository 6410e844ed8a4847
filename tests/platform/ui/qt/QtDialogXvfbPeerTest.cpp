// test-label: peer
// A dialog of the Qt back-end on a real X server (Xvfb): its window is found in the server's tree
// and the Enter key typed into it by xdotool answers it with its default button.
#include "fixtures/process/ChildProgram.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunQuietly.h"
#include "support/XvfbPeerFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class QtDialogXvfbPeerTest : public XvfbPeerFixture {};

TEST_F(QtDialogXvfbPeerTest, ADialogOnXvfbIsFoundAndAnsweredByTheEnterKey) {
    const std::string title = "Ambrel Peer Dialog " + std::to_string(::getpid());
    auto dialog = x->start({qtChild(), title}, folder + "qt_dialog_child.log");
    std::string window;
    ASSERT_TRUE(XvfbDisplay::waitFor(
        [&] {
            window = x->windowTitled(title);
            return !window.empty() || !dialog->running();
        },
        30000));
    ASSERT_FALSE(window.empty()) << dialog->output();

    // Without a window manager the dialog gets the keyboard by an explicit focus.
    EXPECT_TRUE(runQuietly(
        {"env", "DISPLAY=" + x->name(), "xdotool", "windowfocus", "--sync", window, "key", "Return"}));
    EXPECT_EQ(dialog->wait(), 1) << dialog->output(); // IDOK, from the default button
    EXPECT_NE(dialog->output().find("result 1"), std::string::npos);
}

// The program's choice of back-end: Qt where the display opens, and without windows, rather than
// ended by Qt, where the display named is served by nobody.
TEST_F(QtDialogXvfbPeerTest, TheProgramRunsOnQtWhereTheDisplayOpensAndWithoutWindowsWhereNot) {
    auto chosen = [this](const std::string& display) {
        ChildProgram probe({"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "DISPLAY=" + display,
                            qtChild(), "--probe"},
                           folder + "probe.log");
        EXPECT_EQ(probe.wait(), 0) << probe.output();
        const std::string output = probe.output();
        return output.find("headless\n") != std::string::npos ? "headless"
               : output.find("qt\n") != std::string::npos     ? "qt"
                                                              : output;
    };
    EXPECT_EQ(chosen(x->name()), "qt");
    EXPECT_EQ(chosen(":64999"), "headless");
}

// Where the server shows a window: "X Y WIDTH HEIGHT" of its outside, in the root's pixels.
struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
};

Placed placeOf(const XvfbDisplay& x, const std::string& window) {
    const std::string shell =
        programOutput({"env", "DISPLAY=" + x.name(), "xdotool", "getwindowgeometry", "--shell", window});
    const auto number = [&shell](const std::string& name) {
        const size_t at = shell.find(name + "=");
        return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + name.size() + 1);
    };
    return {number("X"), number("Y"), number("WIDTH"), number("HEIGHT")};
}

// A window opened for another comes over its owner, wherever that is, not at a corner of the screen.
TEST_F(QtDialogXvfbPeerTest, AWindowOpenedForAnOwnerShowsOverItsOwner) {
    const std::string title = "Ambrel Peer Owned " + std::to_string(::getpid());
    auto program = x->start({qtChild(), "--owned", title}, folder + "qt_dialog_child.log");
    std::string owner;
    std::string owned;
    ASSERT_TRUE(XvfbDisplay::waitFor(
        [&] {
            owner = x->windowTitled(title + " owner");
            owned = x->windowTitled(title);
            return (!owner.empty() && !owned.empty()) || !program->running();
        },
        30000));
    ASSERT_FALSE(owned.empty()) << program->output() << x->tree();
    const Placed over = placeOf(*x, owner);
    const Placed placed = placeOf(*x, owned);
    const std::string root = programOutput({"env", "DISPLAY=" + x->name(), "xwininfo", "-root"});
    const auto rootSize = [&root](const std::string& name) {
        const size_t at = root.find(name + ": ");
        return at == std::string::npos ? -1 : std::atoi(root.c_str() + at + name.size() + 2);
    };
    // The owner, whose own owner is never shown, is in the middle of the screen.
    EXPECT_NEAR(over.centerX(), rootSize("Width") / 2, 2) << x->tree();
    EXPECT_NEAR(over.centerY(), rootSize("Height") / 2, 2) << x->tree();
    ASSERT_GT(over.width, placed.width);
    EXPECT_NEAR(placed.centerX(), over.centerX(), 2) << x->tree();
    EXPECT_NEAR(placed.centerY(), over.centerY(), 2) << x->tree();
    EXPECT_TRUE(runQuietly(
        {"env", "DISPLAY=" + x->name(), "xdotool", "windowfocus", "--sync", owned, "key", "Escape"}));
    EXPECT_EQ(program->wait(), 2) << program->output(); // IDCANCEL
}

} // namespace
