/*
 * Gives a test its own X server, or skips it with the reason, and finds helper programs in the
 * running test binary's folder, whatever the working directory is.
 */
#include "XvfbPeerFixture.h"

#include <cstdlib>
#include <filesystem>

void XvfbPeerFixture::SetUp() {
    const std::string reason = XvfbDisplay::unusableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    folder = std::string(std::getenv("AMBREL_ROOT")) + "/";
    x = std::make_unique<XvfbDisplay>(folder);
    ASSERT_TRUE(x->started()) << x->log();
}

std::string XvfbPeerFixture::qtChild() {
    return besideTest("qt_dialog_child");
}

std::string XvfbPeerFixture::besideTest(const std::string& name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}
