// test-label: root
#include "driver/kshim/base/NtStatus.h"
#include "driver/zoclientd/DaemonLimits.h"
#include "driver/zoclientd/rules/RedirectionRules.h"
#include "driver/zoclientd/support/LoadedCore.h"
#include "driver/zoclientd/tcp/TcpRelay.h"
#include "driver/zoclientd/transport/LowerTransport.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/zoclientd/RelayPeers.h"
#include "fixtures/network/OwnNetworkNamespaceTest.h"
#include "fixtures/process/RunQuietly.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace drivertest {
namespace {

constexpr gid_t ATTRIBUTION_CONTROLLER_GROUP = 4248;
constexpr uid_t ATTRIBUTION_FLOODER = 65534;
constexpr uid_t ATTRIBUTION_SOMEONE_ELSE = 4249;
constexpr uint32_t ATTRIBUTION_FAR_ADDRESS = 0x0A090909; // 10.9.9.9, a local address of the namespace
constexpr uint16_t ATTRIBUTION_FAR_PORT = 80;
constexpr uint16_t ATTRIBUTION_OTHER_FAR_PORT = 81;
constexpr uid_t ATTRIBUTION_LARGE_HOLDER = 4250;

// Counts the look-ups of each user's connections' processes (on the relay's thread), and the
// sockets they were for: a look-up that did not finish goes on at the user's next turn.
class CountingHolders : public platform::SocketHolders {
public:
    explicit CountingHolders(int budget)
        : SocketHolders(std::make_shared<platform::DescriptorReader>(), budget) {}
    int holderOf(uint64_t inode, uint32_t uid, int likely) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++lookUps[uid];
            sockets[uid].insert(inode);
        }
        return SocketHolders::holderOf(inode, uid, likely);
    }
    int of(uint32_t uid) {
        std::lock_guard<std::mutex> lock(mutex);
        return lookUps[uid];
    }
    int socketsOf(uint32_t uid) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(sockets[uid].size());
    }

private:
    std::mutex mutex;
    std::map<uint32_t, int> lookUps;
    std::map<uint32_t, std::set<uint64_t>> sockets;
};

// The daemon's TCP relay in this process over the core, behind the kernel's redirection, with a
// controller that never answers: every connection passed on stays asking, so that a user's share
// of connects and his line fill with a few connections.
class TcpRelayAttribution : public OwnNetworkNamespaceTest {
protected:
    static constexpr size_t CONNECTS_PER_OWNER = 2;
    static constexpr size_t WAITING_PER_OWNER = 2;

    static zoclientd::DaemonLimits smallShares() {
        zoclientd::DaemonLimits limits;
        limits.connectsPerOwner = CONNECTS_PER_OWNER;
        limits.waitingPerOwner = WAITING_PER_OWNER;
        return limits;
    }

    void SetUp() override {
        OwnNetworkNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(runQuietly({"ip", "route", "add", "local", "10.9.9.0/24", "dev", "lo"}));
        transport.serve(6, &tcp);
        core.emplace();
        ASSERT_TRUE(kshim::NT_SUCCESS(core->status));
        ASSERT_TRUE(tcp.start());
        ASSERT_EQ(controller.activate({{0x7F000001, 0x7F000001}, {0, 0}}), 0u);
        rules = std::make_unique<zoclientd::RedirectionRules>(ATTRIBUTION_CONTROLLER_GROUP, tcp.port());
        ASSERT_TRUE(rules->apply({}));
    }

    void TearDown() override {
        rules.reset();
        // The relay's objects go before the core unloads.
        tcp.stop();
    }

    explicit TcpRelayAttribution(int lookUpBudget = platform::SocketHolders::kBudget)
        : holders(std::make_shared<CountingHolders>(lookUpBudget)) {}

    // Whether the controller is asked about a connection of the process to the port (bounded).
    bool askedFor(pid_t process, uint16_t port = ATTRIBUTION_FAR_PORT) {
        for (int round = 0; round < RELAY_WAIT_MS / 100; ++round) {
            controller.waitForRequest(100);
            while (const std::optional<PolicyInfo> request = controller.nextRequest())
                if (request->processId == static_cast<uint32_t>(process) && request->remotePort == port)
                    return true;
        }
        return false;
    }

    zoclientd::LowerTransport transport;
    std::shared_ptr<CountingHolders> holders;
    zoclientd::TcpRelay tcp{transport, smallShares(), holders};
    std::optional<LoadedCore> core;
    zoclient::fixture::SimController controller;
    std::unique_ptr<zoclientd::RedirectionRules> rules;
};

// One user's connections past his share and his line are refused before his process is looked
// for, whatever he holds; another user's connection that comes after them is looked for and
// passed on while the flood is held.
TEST_F(TcpRelayAttribution, AFloodPastItsLineIsRefusedWithoutLookingForItsProcess) {
    constexpr int FLOOD = 40;
    constexpr int IDLE_SOCKETS = 500;
    int hold[2];
    int done[2];
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t flooder = forkAs(ATTRIBUTION_FLOODER, ATTRIBUTION_FLOODER, [&] {
        close(hold[1]);
        close(done[0]);
        for (int index = 0; index < IDLE_SOCKETS; ++index)
            if (socket(AF_INET, SOCK_DGRAM, 0) < 0)
                return 1;
        // Each connect is through once the relay's listener queues it, before the relay takes it;
        // on a loaded machine the relay may refuse it before connect returns, which then says so.
        for (int index = 0; index < FLOOD; ++index)
            if (connectTo(ATTRIBUTION_FAR_ADDRESS, ATTRIBUTION_FAR_PORT) < 0 && errno != ECONNRESET)
                return 2;
        uint8_t byte = 0;
        return write(done[1], &byte, 1) == 1 && read(hold[0], &byte, 1) >= 0 ? 0 : 3;
    });
    close(done[1]);
    uint8_t byte = 0;
    ASSERT_EQ(read(done[0], &byte, 1), 1) << "the flood's connects did not go through";

    // Queued behind the whole flood: once it is passed on, every flood connection was admitted.
    const pid_t other = forkAs(ATTRIBUTION_SOMEONE_ELSE, ATTRIBUTION_SOMEONE_ELSE, [&] {
        close(hold[1]);
        uint8_t ignored = 0;
        return connectTo(ATTRIBUTION_FAR_ADDRESS, ATTRIBUTION_FAR_PORT) >= 0 &&
                       read(hold[0], &ignored, 1) >= 0
                   ? 0
                   : 1;
    });
    close(hold[0]);
    EXPECT_TRUE(askedFor(other)) << "the other user's connection was not passed on";
    EXPECT_EQ(holders->socketsOf(ATTRIBUTION_SOMEONE_ELSE), 1);
    // The flood's first connections may still be looked for in turns: its process holds more than
    // one turn reads.
    EXPECT_GE(holders->socketsOf(ATTRIBUTION_FLOODER), 1);
    EXPECT_LE(holders->socketsOf(ATTRIBUTION_FLOODER), static_cast<int>(CONNECTS_PER_OWNER))
        << "connections refused or waiting were looked for";

    close(hold[1]);
    close(done[0]);
    EXPECT_EQ(exitCodeOf(flooder), 0);
    EXPECT_EQ(exitCodeOf(other), 0);
}

// A process holding many more descriptors than one look-up reads.
class TcpRelayLookUpInTurns : public TcpRelayAttribution {
protected:
    static constexpr int LOOK_UP_BUDGET = 16;
    TcpRelayLookUpInTurns() : TcpRelayAttribution(LOOK_UP_BUDGET) {}
};

// A new connection at a number freed among the many its process holds, beyond what one look-up
// reads, is found over its user's next turns and passed on, not reset for the budget.
TEST_F(TcpRelayLookUpInTurns, AConnectionWhoseProcessTakesTurnsToFindIsPassedOn) {
    constexpr int IDLE_SOCKETS = 8 * LOOK_UP_BUDGET;
    int next[2];
    int hold[2];
    ASSERT_EQ(pipe(next), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t holder = forkAs(ATTRIBUTION_LARGE_HOLDER, ATTRIBUTION_LARGE_HOLDER, [&] {
        close(next[1]);
        close(hold[1]);
        // Each takes the lowest free number: past the last one, no number below is free.
        std::vector<int> idle;
        for (int index = 0; index < IDLE_SOCKETS; ++index) {
            idle.push_back(socket(AF_INET, SOCK_DGRAM, 0));
            if (idle.back() < 0)
                return 1;
        }
        // Its look-up reads all the process holds.
        if (connectTo(ATTRIBUTION_FAR_ADDRESS, ATTRIBUTION_FAR_PORT) < 0)
            return 2;
        uint8_t byte = 0;
        if (read(next[0], &byte, 1) != 1)
            return 3;
        // The next socket takes a number read before, far from where the last one was found.
        close(idle[IDLE_SOCKETS / 2]);
        if (connectTo(ATTRIBUTION_FAR_ADDRESS, ATTRIBUTION_OTHER_FAR_PORT) < 0)
            return 4;
        return read(hold[0], &byte, 1) >= 0 ? 0 : 5;
    });
    close(next[0]);
    close(hold[0]);
    ASSERT_TRUE(askedFor(holder)) << "the first connection was not passed on";
    const int firstLookUps = holders->of(ATTRIBUTION_LARGE_HOLDER);
    const uint8_t byte = 0;
    ASSERT_EQ(write(next[1], &byte, 1), 1);
    EXPECT_TRUE(askedFor(holder, ATTRIBUTION_OTHER_FAR_PORT))
        << "the connection whose process one look-up did not find was not passed on";
    EXPECT_GT(holders->of(ATTRIBUTION_LARGE_HOLDER) - firstLookUps, 1)
        << "its process was found in one look-up";

    close(next[1]);
    close(hold[1]);
    EXPECT_EQ(exitCodeOf(holder), 0);
}

} // namespace
} // namespace drivertest
