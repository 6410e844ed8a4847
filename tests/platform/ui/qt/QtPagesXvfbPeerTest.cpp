// test-label: peer
// Tabs with child pages, an upright slider and a combo box with an edit field on a real X server
// (Xvfb), played by xdotool: a click on a tab shows its page, the arrow keys move the slider, typed
// text reaches the combo box's edit, and the return key inside a page answers the window around it.
#include "fixtures/process/RunQuietly.h"
#include "support/XvfbPeerFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace {

class QtPagesXvfbPeerTest : public XvfbPeerFixture {
protected:
    // The places the program printed ("at NAME X Y").
    static std::map<std::string, std::pair<int, int>> places(const std::string& output) {
        std::map<std::string, std::pair<int, int>> found;
        std::istringstream lines(output);
        std::string word;
        std::string name;
        int x = 0;
        int y = 0;
        while (lines >> word) {
            if (word == "at" && lines >> name >> x >> y)
                found[name] = {x, y};
        }
        return found;
    }
    // xdotool with these steps on the display; true when it succeeded.
    bool play(std::vector<std::string> steps) const {
        steps.insert(steps.begin(), {"env", "DISPLAY=" + x->name(), "xdotool"});
        return runQuietly(steps);
    }
    bool clickAt(const std::string& window, std::pair<int, int> place) const {
        return play({"mousemove", "--sync", "--window", window, std::to_string(place.first),
                     std::to_string(place.second), "click", "1"});
    }
};

TEST_F(QtPagesXvfbPeerTest, TabsSliderAndComboBoxAnswerTheMouseAndKeys) {
    const std::string title = "Ambrel Peer Pages " + std::to_string(::getpid());
    auto program = x->start({besideTest("qt_pages_child"), title}, folder + "qt_pages_child.log");
    std::string window;
    ASSERT_TRUE(XvfbDisplay::waitFor(
        [&] {
            window = x->windowTitled(title);
            return (!window.empty() && program->output().find("ready\n") != std::string::npos) ||
                   !program->running();
        },
        30000));
    ASSERT_FALSE(window.empty()) << program->output();
    const auto at = places(program->output());
    ASSERT_EQ(at.count("tab2"), 1u) << program->output();
    ASSERT_EQ(at.count("combo"), 1u) << program->output();

    // Without a window manager the window gets the keyboard by an explicit focus.
    ASSERT_TRUE(play({"windowfocus", "--sync", window}));
    ASSERT_TRUE(clickAt(window, at.at("tab2")));
    ASSERT_TRUE(play({"key", "--delay", "50", "Down", "Down", "Down"}));
    ASSERT_TRUE(clickAt(window, at.at("tab0")));
    ASSERT_TRUE(clickAt(window, at.at("combo")));
    ASSERT_TRUE(play({"type", "--delay", "50", "gw.example.com"}));
    ASSERT_TRUE(play({"key", "Return"}));

    EXPECT_EQ(program->wait(), 1) << program->output();
    EXPECT_NE(program->output().find("tab 0 slider 3 ends 3 combo gw.example.com edits 14\n"),
              std::string::npos)
        << program->output();
}

} // namespace
