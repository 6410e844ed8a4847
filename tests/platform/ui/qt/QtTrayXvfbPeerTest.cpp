// test-label: peer
// The tray icon of the Qt back-end on a real X server with a tray host (trayer): it docks into the
// host's panel, and docks again when the host is restarted or starts after the program; the
// back-end's own answer follows what the X server shows.
#include "support/XvfbPeerFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// How many times the tray child wrote line.
size_t timesWritten(const std::string& output, const std::string& line) {
    size_t count = 0;
    for (size_t at = output.find(line + "\n"); at != std::string::npos; at = output.find(line + "\n", at + 1))
        if (at == 0 || output[at - 1] == '\n')
            ++count;
    return count;
}

class QtTrayXvfbPeerTest : public XvfbPeerFixture {
protected:
    std::unique_ptr<ChildProgram> startTray() {
        return x->start({qtChild(), "--tray", "Ambrel - connected"}, folder + "qt_tray_child.log");
    }
    std::unique_ptr<ChildProgram> startHost(const std::string& log) {
        return x->start({"trayer", "--SetDockType", "true"}, folder + log);
    }
    // The X server shows the icon in the host's panel and the back-end says so (times in all).
    bool dockedOnBothSides(ChildProgram& tray, size_t times) {
        return XvfbDisplay::waitFor(
                   [&] {
                       return (!x->dockedWindow("qt_dialog_child").empty() &&
                               timesWritten(tray.output(), "tray docked") >= times) ||
                              !tray.running();
                   },
                   30000) &&
               !x->dockedWindow("qt_dialog_child").empty() &&
               timesWritten(tray.output(), "tray docked") >= times;
    }
};

TEST_F(QtTrayXvfbPeerTest, TheIconDocksAndDocksAgainWhenTheTrayHostRestarts) {
    auto host = startHost("trayer.log");
    auto tray = startTray();
    ASSERT_TRUE(dockedOnBothSides(*tray, 1)) << tray->output() << x->tree();

    host->stop();
    // The X server's tree says when the host is gone, and the back-end learns it too.
    ASSERT_TRUE(XvfbDisplay::waitFor([&] { return !x->hasTrayPanel(); }, 30000)) << x->tree();
    EXPECT_TRUE(
        XvfbDisplay::waitFor([&] { return timesWritten(tray->output(), "tray undocked") >= 1; }, 30000))
        << tray->output();
    host = startHost("trayer-again.log");
    EXPECT_TRUE(dockedOnBothSides(*tray, 2)) << tray->output() << x->tree();
    EXPECT_TRUE(tray->running());
}

TEST_F(QtTrayXvfbPeerTest, AnIconShownBeforeTheTrayHostStartsDocksOnceItDoes) {
    auto tray = startTray();
    ASSERT_TRUE(
        XvfbDisplay::waitFor([&] { return timesWritten(tray->output(), "tray undocked") >= 1; }, 30000))
        << tray->output();
    auto host = startHost("trayer.log");
    EXPECT_TRUE(dockedOnBothSides(*tray, 1)) << tray->output() << x->tree();
    EXPECT_TRUE(tray->running());
}

} // namespace
