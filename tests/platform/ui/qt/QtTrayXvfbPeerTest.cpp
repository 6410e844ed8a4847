// test-label: peer
// The tray icon of the Qt back-end on a real X server with a tray host (trayer): it docks into the
// host's panel, and docks again when the host is restarted.
#include "support/XvfbPeerFixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

size_t indentOf(const std::string& line) {
    return line.find_first_not_of(' ');
}

// The tray host's panel holds a window of the child program.
bool panelHoldsIcon(const std::string& tree) {
    std::istringstream lines(tree);
    std::string line;
    size_t panelIndent = std::string::npos;
    while (std::getline(lines, line)) {
        if (panelIndent == std::string::npos) {
            if (line.find("\"panel\": (\"panel\" \"trayer\")") != std::string::npos)
                panelIndent = indentOf(line);
            continue;
        }
        if (indentOf(line) <= panelIndent && line.find("0x") != std::string::npos)
            return false; // past the panel's children
        if (line.find("(\"qt_dialog_child\" \"qt_dialog_child\")") != std::string::npos)
            return true;
    }
    return false;
}

class QtTrayXvfbPeerTest : public XvfbPeerFixture {};

TEST_F(QtTrayXvfbPeerTest, TheIconDocksAndDocksAgainWhenTheTrayHostRestarts) {
    auto host = x->start({"trayer", "--SetDockType", "true"}, folder + "trayer.log");
    auto tray = x->start({qtChild(), "--tray", "Ambrel - connected"}, folder + "qt_tray_child.log");
    ASSERT_TRUE(XvfbDisplay::waitFor([&] { return panelHoldsIcon(x->tree()) || !tray->running(); }, 30000));
    ASSERT_TRUE(panelHoldsIcon(x->tree())) << tray->output();

    host->stop();
    ASSERT_TRUE(XvfbDisplay::waitFor(
        [&] { return tray->output().find("tray host gone") != std::string::npos; }, 30000))
        << tray->output();
    host = x->start({"trayer", "--SetDockType", "true"}, folder + "trayer-again.log");
    EXPECT_TRUE(XvfbDisplay::waitFor([&] { return panelHoldsIcon(x->tree()); }, 30000)) << x->tree();
    EXPECT_TRUE(tray->running());
}

} // namespace
