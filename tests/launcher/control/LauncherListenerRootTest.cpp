// test-label: root
// The launcher's fixed ports, in a network namespace of the test program's own so that nothing else
// on the machine holds them.
#include "launcher/control/LauncherListener.h"

#include "fixtures/network/OwnNetworkNamespaceTest.h"
#include "fixtures/network/PortSquatter.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Opens the launcher's listener with its port range free, filled up to the last port or held
// entirely by another user, and compares the port it reports with the address its socket is really
// bound to. The fixture's own sockets are collected while a test runs and closed in TearDown,
// whereas the listener's socket is closed by the test that opened it.
class LauncherListenerRootTest : public OwnNetworkNamespaceTest {
protected:
    void TearDown() override {
        for (int socket : taken)
            platform::closeSocket(socket);
    }

    void take(uint16_t first, uint16_t last) {
        // The counter is wider than the port type: a range ending at 65535 would make a uint16_t
        // wrap to 0 and never leave the loop.
        for (uint32_t port = first; port <= last; ++port) {
            uint32_t error = 0;
            taken.push_back(platform::listenTcp("127.0.0.1", static_cast<uint16_t>(port), error));
            ASSERT_NE(taken.back(), platform::kInvalidSocket) << port;
        }
    }

    std::vector<int> taken;
};

TEST_F(LauncherListenerRootTest, TakesTheFirstFreePortOnLoopback) {
    LauncherListener listener = LauncherListener::open();
    EXPECT_EQ(listener.port, 11250);
    platform::Ipv4Endpoint local{};
    ASSERT_EQ(platform::localAddress(listener.socket, local), 0u);
    EXPECT_EQ(platform::ipv4Text(local.address), "127.0.0.1");
    platform::closeSocket(listener.socket);
}

TEST_F(LauncherListenerRootTest, MovesPastTakenPortsUpTo11269) {
    // Takes 19 of the 20 ports, so 11269 is the only one left to find.
    take(11250, 11268);
    LauncherListener listener = LauncherListener::open();
    EXPECT_EQ(listener.port, 11269);
    platform::closeSocket(listener.socket);
}

TEST_F(LauncherListenerRootTest, PortsHeldByAnotherUserLeaveAPortTheSystemChooses) {
    PortSquatter squatter(LauncherListener::kFirstPort, LauncherListener::kLastPort, false);
    ASSERT_TRUE(squatter.holding());
    LauncherListener listener = LauncherListener::open();
    ASSERT_GE(listener.socket, 0);
    EXPECT_TRUE(listener.port < LauncherListener::kFirstPort || listener.port > LauncherListener::kLastPort);
    platform::Ipv4Endpoint local{};
    ASSERT_EQ(platform::localAddress(listener.socket, local), 0u);
    // The bound port comes back in network byte order and has to be converted before it can be
    // compared with listener.port.
    EXPECT_EQ(platform::portFromNetwork(local.port), listener.port);
    EXPECT_EQ(platform::ipv4Text(local.address), "127.0.0.1");
    platform::closeSocket(listener.socket);
}

} // namespace
