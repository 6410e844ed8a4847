#include "XvfbPeerFixture.h"

#include <cstdlib>
#include <filesystem>

void XvfbPeerFixture::SetUp() {
    const std::string missing = XvfbDisplay::missingTools();
    if (!missing.empty())
        GTEST_SKIP() << "not installed: " << missing << " (packages xvfb, x11-utils, xdotool, trayer)";
    folder = std::string(std::getenv("AMBREL_ROOT")) + "/";
    x = std::make_unique<XvfbDisplay>(folder);
    ASSERT_TRUE(x->started()) << x->log();
}

std::string XvfbPeerFixture::qtChild() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qt_dialog_child").string();
}
