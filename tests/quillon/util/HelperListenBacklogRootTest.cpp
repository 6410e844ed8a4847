// test-label: root
#include "fixtures/network/ListenBacklog.h"
#include "quillon/support/QuillonTestService.h"
#include "quillon/util/QuillonSettings.h"

#include <sys/socket.h>

namespace {

class HelperListenBacklogRoot : public QuillonNamespaceTest {};

// A client connecting while the event loop is busy waits in the accept queue instead of having its
// handshake dropped.
TEST_F(HelperListenBacklogRoot, ClientAndConsoleListenersTakeTheLongestAcceptQueue) {
    ASSERT_TRUE(startService());
    const int expected = listenbacklog::systemLimit(SOMAXCONN);
    EXPECT_EQ(listenbacklog::ofPort(quillon_settings().clientPort), expected) << "client port";
    EXPECT_EQ(listenbacklog::ofPort(quillon_settings().consolePort), expected) << "console port";
}

} // namespace
