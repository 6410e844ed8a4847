// test-label: root
// A burst of local connections to a fixed TCP tunnel, in a network namespace of the test's own so
// that the kernel's count of dropped handshakes is the tunnel's alone.
#include "fixtures/network/ListenBacklog.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/tunnels/EchoingTcpTunnel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <vector>

namespace {

using namespace tcptunneltest;

constexpr int kConnections = 2000;
// The burst's own sockets, the tunnel's accepted ones, and room for everything else.
constexpr rlim_t kDescriptorsNeeded = 2 * kConnections + 512;

class TcpTunnelBurst : public EchoingTcpTunnel {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make a network namespace";
        ASSERT_EQ(testnet::enter(), "");
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_cur < kDescriptorsNeeded) {
            if (limit.rlim_max < kDescriptorsNeeded)
                GTEST_SKIP() << "the hard limit of descriptors (" << limit.rlim_max << ") is below "
                             << kDescriptorsNeeded;
            limit.rlim_cur = kDescriptorsNeeded;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        EchoingTcpTunnel::SetUp();
    }
};

TEST_F(TcpTunnelBurst, EveryConnectionOfABurstIsServedWithoutADroppedHandshake) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const long droppedBefore = listenbacklog::overflows();
    ASSERT_GE(droppedBefore, 0) << "no TcpExt ListenOverflows in this namespace";

    std::vector<int> burst;
    for (int i = 0; i < kConnections; ++i)
        burst.push_back(startConnecting());
    int servedCount = 0;
    for (int i = 0; i < kConnections; ++i)
        servedCount += served(burst[static_cast<size_t>(i)], static_cast<uint32_t>(i)) ? 1 : 0;

    EXPECT_EQ(servedCount, kConnections);
    EXPECT_EQ(connectRequests.load(), kConnections);
    EXPECT_EQ(listenbacklog::overflows() - droppedBefore, 0) << "handshakes dropped for a full accept queue";
    EXPECT_EQ(listenbacklog::ofPort(tunnel->getLocalPort()), listenbacklog::systemLimit(SOMAXCONN));
}

} // namespace
