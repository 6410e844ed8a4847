// test-label: net
// Rounds of parallel local connections through a fixed TCP tunnel: each one is accepted, announced
// to the Access Point with its connect request, and served.
#include "fixtures/tunnels/EchoingTcpTunnel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tcptunneltest;

constexpr int kParallel = 32;
constexpr int kRounds = 16;

class TcpTunnelParallel : public EchoingTcpTunnel {};

TEST_F(TcpTunnelParallel, EveryConnectionOfParallelRoundsIsAnnouncedAndServed) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    int servedCount = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<int> parallel;
        for (int i = 0; i < kParallel; ++i)
            parallel.push_back(startConnecting());
        for (int i = 0; i < kParallel; ++i) {
            servedCount +=
                served(parallel[static_cast<size_t>(i)], static_cast<uint32_t>(round * kParallel + i)) ? 1
                                                                                                       : 0;
            closeLocal(parallel[static_cast<size_t>(i)]);
        }
    }
    EXPECT_EQ(servedCount, kParallel * kRounds);
    EXPECT_EQ(connectRequests.load(), kParallel * kRounds);
    drainDispatcher();
    EXPECT_TRUE(alerts.codes().empty());
}

} // namespace
