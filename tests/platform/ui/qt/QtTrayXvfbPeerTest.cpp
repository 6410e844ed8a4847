// test-label: peer
// The tray icon of the Qt back-end on a real X server with a tray host (trayer): it docks into the
// host's panel, and docks again when the host is restarted.
#include "support/XvfbPeerFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class QtTrayXvfbPeerTest : public XvfbPeerFixture {};

TEST_F(QtTrayXvfbPeerTest, TheIconDocksAndDocksAgainWhenTheTrayHostRestarts) {
    auto host = x->start({"trayer", "--SetDockType", "true"}, folder + "trayer.log");
    auto tray = x->start({qtChild(), "--tray", "Ambrel - connected"}, folder + "qt_tray_child.log");
    ASSERT_TRUE(XvfbDisplay::waitFor(
        [&] { return !x->dockedWindow("qt_dialog_child").empty() || !tray->running(); }, 30000));
    ASSERT_FALSE(x->dockedWindow("qt_dialog_child").empty()) << tray->output();

    host->stop();
    // The X server's tree says when the host is gone; Qt's own availability query is not a
    // reliable witness of it (it was seen to stay false for a docked icon).
    ASSERT_TRUE(XvfbDisplay::waitFor([&] { return !x->hasTrayPanel(); }, 30000)) << x->tree();
    host = x->start({"trayer", "--SetDockType", "true"}, folder + "trayer-again.log");
    EXPECT_TRUE(XvfbDisplay::waitFor([&] { return !x->dockedWindow("qt_dialog_child").empty(); }, 30000))
        << x->tree();
    EXPECT_TRUE(tray->running());
}

} // namespace
