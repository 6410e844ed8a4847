// test-label: peer
// A dialog of the Qt back-end on a real X server (Xvfb): its window is found in the server's tree
// and the Enter key typed into it by xdotool answers it with its default button.
#include "fixtures/process/ChildProgram.h"
#include "fixtures/process/RunQuietly.h"
#include "support/XvfbPeerFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

} // namespace
