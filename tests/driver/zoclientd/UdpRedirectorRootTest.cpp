// test-label: root
#include "driver/common/AddressMapping.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/zoclientd/support/LoadedCore.h"
#include "driver/zoclientd/transport/LowerTransport.h"
#include "driver/zoclientd/udp/UdpRedirector.h"
#include "driver/zoclientd/udp/UdpRelay.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/zoclientd/TestSockets.h"
#include "fixtures/network/OwnNetworkNamespaceTest.h"
#include "fixtures/process/RunQuietly.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t APPLICATION_ADDRESS = 0x0A010001; // 10.1.0.1, on the namespace's loopback
constexpr uint32_t DESTINATION_ADDRESS = 0x0A020002; // 10.2.0.2
constexpr uint16_t DESTINATION_PORT = 53;

platform::Ipv4Endpoint endpoint(uint32_t address, uint16_t port) {
    return {htonl(address), htons(port)};
}

size_t openDescriptors() {
    size_t count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (readdir(folder) != nullptr)
        ++count;
    closedir(folder);
    return count;
}

// The daemon's datagram path without its thread or its kernel rules: the test hands it the
// datagrams the rules would catch, plays the controller and the tunnel's socket, and moves the
// relay's clock.
class UdpRedirectorTest : public OwnNetworkNamespaceTest {
protected:
    static constexpr size_t MAX_FLOWS = 4;

    void SetUp() override {
        OwnNetworkNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        transport.serve(17, &relay);
        ASSERT_TRUE(kshim::NT_SUCCESS(core.status));
        ASSERT_TRUE(runQuietly({"ip", "addr", "add", "10.1.0.1/32", "dev", "lo"}));
        peer = drivertest::boundTestSocket(SOCK_DGRAM, 0x7F000001, 0);
        application = drivertest::boundTestSocket(SOCK_DGRAM, APPLICATION_ADDRESS, 0);
        ASSERT_GE(peer, 0);
        ASSERT_GE(application, 0);
        ASSERT_EQ(controller.activate({{0x7F000001, 0x7F000001}, {0, 0}}), 0u);
        AddressMapping mapping;
        mapping.key = {0x7F000001, drivertest::boundPortOf(peer)};
        mapping.originalPeer = {DESTINATION_ADDRESS, DESTINATION_PORT};
        std::vector<uint8_t> input(AddressMapping::SIZE);
        mapping.write(input.data());
        ASSERT_EQ(controller.control(IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, input, 0), 0u);
    }

    void TearDown() override {
        if (peer >= 0)
            close(peer);
        if (application >= 0)
            close(application);
    }

    void relayFrom(uint16_t applicationPort, const std::string& text, uint32_t owner = 65534) {
        redirector.relay(owner, 77, endpoint(APPLICATION_ADDRESS, applicationPort),
                         endpoint(DESTINATION_ADDRESS, DESTINATION_PORT),
                         reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    // The controller accepts what the core holds, datagrams rewritten to the peer.
    void answerHeld() {
        while (std::optional<PolicyInfo> request = controller.nextRequest()) {
            request->decision = POLICY_DECISION_ACCEPT;
            if (request->direction == POLICY_DIRECTION_OUTGOING) {
                request->remoteRewriteAddress = 0x7F000001;
                request->remoteRewritePort = drivertest::boundPortOf(peer);
            }
            ASSERT_EQ(controller.answer(*request), 0u);
        }
    }

    // Serves the relay until the socket has a datagram (bounded); what it got and from where.
    std::optional<std::pair<std::string, sockaddr_in>> servedUntilReceived(int fd) {
        for (int round = 0; round < 200; ++round) {
            redirector.serveOnce(50);
            sockaddr_in from{};
            socklen_t size = sizeof from;
            char bytes[512];
            const ssize_t got =
                recvfrom(fd, bytes, sizeof bytes, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
            if (got >= 0)
                return std::make_pair(std::string(bytes, static_cast<size_t>(got)), from);
        }
        return std::nullopt;
    }

    zoclientd::LowerTransport transport;
    zoclientd::UdpRelay relay{transport};
    drivertest::LoadedCore core;
    zoclient::fixture::SimController controller;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    zoclientd::UdpRedirector redirector{relay, [this] { return now; }, MAX_FLOWS};
    int peer = -1;
    int application = -1;
};

TEST_F(UdpRedirectorTest, AFlowEndsAfterAMinuteWithoutADatagramEitherWay) {
    const uint16_t applicationPort = drivertest::boundPortOf(application);
    relayFrom(applicationPort, "query");
    answerHeld();
    const auto sent = servedUntilReceived(peer);
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(sent->first.size(), RedirectHeader::SIZE + 5);
    EXPECT_EQ(sent->first.substr(RedirectHeader::SIZE), "query");
    EXPECT_EQ(RedirectHeader::read(reinterpret_cast<const uint8_t*>(sent->first.data())).processId, 77u);
    EXPECT_EQ(redirector.flowCount(), 1u);
    EXPECT_EQ(relay.socketCount(), 1u);

    // A reply half a minute later restarts the minute; it reaches the application from the
    // destination the application addressed.
    now += 30s;
    sendto(peer, "answer", 6, 0, reinterpret_cast<const sockaddr*>(&sent->second), sizeof sent->second);
    const auto replied = servedUntilReceived(application);
    ASSERT_TRUE(replied.has_value());
    EXPECT_EQ(replied->first, "answer");
    EXPECT_EQ(ntohl(replied->second.sin_addr.s_addr), DESTINATION_ADDRESS);
    EXPECT_EQ(ntohs(replied->second.sin_port), DESTINATION_PORT);

    now += 59s;
    redirector.serveOnce(0);
    EXPECT_EQ(redirector.flowCount(), 1u);
    now += 1s;
    redirector.serveOnce(0);
    EXPECT_EQ(redirector.flowCount(), 0u);
    EXPECT_EQ(transport.objectCount(), 0u);
    EXPECT_EQ(relay.socketCount(), 0u);

    // The next datagram starts a new flow.
    relayFrom(applicationPort, "again");
    answerHeld();
    const auto again = servedUntilReceived(peer);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->first.substr(RedirectHeader::SIZE), "again");
    EXPECT_EQ(redirector.flowCount(), 1u);
}

// When control ends every flow goes at once, with its socket, however recently it was used; asked
// from another thread, it happens at the relay's next round.
TEST_F(UdpRedirectorTest, EveryFlowEndsWhenControlEnds) {
    relayFrom(drivertest::boundPortOf(application), "query");
    relayFrom(40000, "other");
    answerHeld();
    ASSERT_TRUE(servedUntilReceived(peer).has_value());
    ASSERT_TRUE(servedUntilReceived(peer).has_value());
    ASSERT_EQ(redirector.flowCount(), 2u);
    ASSERT_EQ(relay.socketCount(), 2u);

    std::thread([this] { redirector.endAllFlows(); }).join();
    redirector.serveOnce(1000);
    EXPECT_EQ(redirector.flowCount(), 0u);
    EXPECT_EQ(relay.socketCount(), 0u);
    EXPECT_EQ(transport.objectCount(), 0u);

    // Asked once, done once: later flows live their minute.
    relayFrom(40001, "later");
    answerHeld();
    ASSERT_TRUE(servedUntilReceived(peer).has_value());
    redirector.serveOnce(0);
    EXPECT_EQ(redirector.flowCount(), 1u);
}

// A flow may end while the core still holds its datagram and its receiver for the controller: the
// requests end with it.
TEST_F(UdpRedirectorTest, AFlowEndsCleanlyWhileItsRequestsAreHeld) {
    relayFrom(drivertest::boundPortOf(application), "held");
    now += 60s;
    redirector.serveOnce(0);
    EXPECT_EQ(redirector.flowCount(), 0u);
    EXPECT_EQ(transport.objectCount(), 0u);
    // The controller finds nothing left to answer.
    while (std::optional<PolicyInfo> request = controller.nextRequest()) {
        request->decision = POLICY_DECISION_ACCEPT;
        controller.answer(*request);
    }
    for (int round = 0; round < 10; ++round)
        redirector.serveOnce(10);
    char bytes[64];
    EXPECT_LT(recv(peer, bytes, sizeof bytes, MSG_DONTWAIT), 0);
}

// The core passes the application's receiver down only once its controller has allowed it; a
// reply that is quicker waits for it.
TEST_F(UdpRedirectorTest, AReplyBeforeTheReceiverIsAllowedWaitsForIt) {
    relayFrom(drivertest::boundPortOf(application), "query");
    std::vector<PolicyInfo> held;
    while (std::optional<PolicyInfo> request = controller.nextRequest())
        held.push_back(*request);
    ASSERT_EQ(held.size(), 2u);
    for (PolicyInfo& request : held) {
        if (request.direction != POLICY_DIRECTION_OUTGOING)
            continue;
        request.decision = POLICY_DECISION_ACCEPT;
        request.remoteRewriteAddress = 0x7F000001;
        request.remoteRewritePort = drivertest::boundPortOf(peer);
        ASSERT_EQ(controller.answer(request), 0u);
    }
    const auto sent = servedUntilReceived(peer);
    ASSERT_TRUE(sent.has_value());
    sendto(peer, "answer", 6, 0, reinterpret_cast<const sockaddr*>(&sent->second), sizeof sent->second);
    for (int round = 0; round < 10; ++round)
        redirector.serveOnce(10);
    char bytes[16];
    EXPECT_LT(recv(application, bytes, sizeof bytes, MSG_DONTWAIT), 0)
        << "shown before the receiver was allowed";

    for (PolicyInfo& request : held) {
        if (request.direction == POLICY_DIRECTION_OUTGOING)
            continue;
        request.decision = POLICY_DECISION_ACCEPT;
        ASSERT_EQ(controller.answer(request), 0u);
    }
    const auto replied = servedUntilReceived(application);
    ASSERT_TRUE(replied.has_value());
    EXPECT_EQ(replied->first, "answer");
    EXPECT_EQ(ntohl(replied->second.sin_addr.s_addr), DESTINATION_ADDRESS);
}

// Each flow holds a descriptor: a flood of senders holds at most the bound, its newest flows in
// place of its idlest, the flows already open go on, and room made by idle flows is used again.
TEST_F(UdpRedirectorTest, AFloodOfSendersIsHeldToTheBoundOfFlows) {
    const size_t before = openDescriptors();
    for (uint16_t port = 40000; port < 40040; ++port)
        relayFrom(port, "flood");
    answerHeld();
    for (int round = 0; round < 20; ++round)
        redirector.serveOnce(10);
    EXPECT_EQ(redirector.flowCount(), MAX_FLOWS);
    EXPECT_EQ(redirector.refusedFlows(), 0u);
    EXPECT_EQ(redirector.endedForOthers(), 40 - MAX_FLOWS);
    EXPECT_LE(relay.socketCount(), MAX_FLOWS);
    EXPECT_LE(openDescriptors(), before + MAX_FLOWS);

    relayFrom(40039, "still served");
    answerHeld();
    EXPECT_EQ(redirector.endedForOthers(), 40 - MAX_FLOWS);

    now += 60s;
    redirector.serveOnce(0);
    EXPECT_EQ(redirector.flowCount(), 0u);
    relayFrom(41000, "room again");
    EXPECT_EQ(redirector.flowCount(), 1u);
    answerHeld();
}

// One user's senders fill the table; another user's first datagram still opens its flow and
// reaches the tunnel, and the first user's next new flow takes its own idlest, not the other's.
TEST_F(UdpRedirectorTest, AnotherUsersFirstFlowFindsRoomWhileOneUserFloods) {
    constexpr uint32_t FLOODER = 65534;
    constexpr uint32_t ANOTHER = 4247;
    const auto send = [&](uint32_t owner, uint16_t port, const std::string& text) {
        redirector.relay(owner, 77, endpoint(APPLICATION_ADDRESS, port),
                         endpoint(DESTINATION_ADDRESS, DESTINATION_PORT),
                         reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    for (uint16_t port = 40000; port < 40040; ++port)
        send(FLOODER, port, "flood");
    answerHeld();
    ASSERT_EQ(redirector.flowCount(), MAX_FLOWS);

    send(ANOTHER, 41000, "first");
    answerHeld();
    bool arrived = false;
    for (int round = 0; round < 200 && !arrived; ++round) {
        redirector.serveOnce(10);
        char bytes[512];
        ssize_t got;
        while (!arrived && (got = recv(peer, bytes, sizeof bytes, MSG_DONTWAIT)) >= 0)
            arrived = std::string(bytes, static_cast<size_t>(got)).substr(RedirectHeader::SIZE) == "first";
    }
    EXPECT_TRUE(arrived) << "the other user's datagram did not reach the tunnel";
    send(FLOODER, 42000, "more");
    answerHeld();
    // The other user's next datagram finds its flow: it ends none.
    const size_t ended = redirector.endedForOthers();
    send(ANOTHER, 41000, "second");
    answerHeld();
    EXPECT_EQ(redirector.endedForOthers(), ended);
    EXPECT_EQ(redirector.refusedFlows(), 0u);
}

// New flows the full table refuses are refused before their process is looked for: a flood of
// senders costs no read of what they hold. Each flow let in is looked for once, and its later
// datagrams not at all. The table is full of users holding one flow each, so that nobody holds two
// and a newcomer's flows find no room.
TEST_F(UdpRedirectorTest, NewFlowsPastTheTableAreRefusedWithoutLookingForTheirProcess) {
    int lookUps = 0;
    const zoclientd::UdpRedirector::ProcessOf processOf = [&lookUps]() -> kshim::HANDLE {
        ++lookUps;
        return 77;
    };
    const auto send = [&](uint32_t owner, uint16_t port) {
        redirector.relay(owner, processOf, endpoint(APPLICATION_ADDRESS, port),
                         endpoint(DESTINATION_ADDRESS, DESTINATION_PORT),
                         reinterpret_cast<const uint8_t*>("flood"), 5);
    };
    for (uint32_t owner = 1; owner <= MAX_FLOWS; ++owner)
        send(4000 + owner, static_cast<uint16_t>(39000 + owner));
    answerHeld();
    ASSERT_EQ(redirector.flowCount(), MAX_FLOWS);
    for (uint16_t port = 40000; port < 40040; ++port)
        send(65534, port);
    answerHeld();
    EXPECT_EQ(redirector.flowCount(), MAX_FLOWS);
    EXPECT_EQ(redirector.refusedFlows(), 40u);
    EXPECT_EQ(lookUps, static_cast<int>(MAX_FLOWS));
    send(4001, 39001);
    EXPECT_EQ(lookUps, static_cast<int>(MAX_FLOWS));
    answerHeld();
}

// A new flow whose sender's look-up is not through waits, with the datagrams that follow it, for its
// user's later turns, and then goes out whole and in order; a look-up that never gets through ends
// the wait after its bound, and a user's waiting datagrams are bounded without taking another's room.
TEST_F(UdpRedirectorTest, ANewFlowWaitsForItsSenderOverItsUsersLaterTurns) {
    constexpr int NOT_YET = platform::SocketHolders::kNotYet;
    int lookUps = 0;
    int notYetFor = 3;
    const zoclientd::UdpRedirector::ProcessOf processOf = [&]() -> int {
        ++lookUps;
        return lookUps <= notYetFor ? NOT_YET : 77;
    };
    const auto send = [&](uint32_t owner, uint16_t port, const std::string& text) {
        redirector.relay(owner, processOf, endpoint(APPLICATION_ADDRESS, port),
                         endpoint(DESTINATION_ADDRESS, DESTINATION_PORT),
                         reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    const auto turns = [&](int count) {
        for (int turn = 0; turn < count; ++turn) {
            now += 2ms;
            redirector.serveOnce(0);
            answerHeld();
        }
    };

    send(65534, 40000, "one");
    send(65534, 40000, "two");
    EXPECT_EQ(lookUps, 1) << "a datagram of a waiting flow looked its sender up again";
    EXPECT_EQ(redirector.flowCount(), 0u);
    turns(3);
    EXPECT_EQ(lookUps, 4);
    EXPECT_EQ(redirector.flowCount(), 1u);
    std::vector<std::string> arrived;
    for (int round = 0; round < 200 && arrived.size() < 2; ++round) {
        redirector.serveOnce(10);
        char bytes[512];
        ssize_t got;
        while ((got = recv(peer, bytes, sizeof bytes, MSG_DONTWAIT)) >= 0)
            arrived.push_back(std::string(bytes, static_cast<size_t>(got)).substr(RedirectHeader::SIZE));
    }
    // The core may pass a flow's first datagrams in either order, as a network may.
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, (std::vector<std::string>{"one", "two"}));

    // Never through: dropped once the bound has passed, and its next datagram waits anew.
    lookUps = 0;
    notYetFor = 1000;
    send(65534, 40001, "lost");
    turns(10);
    EXPECT_EQ(redirector.flowCount(), 1u);
    now += zoclientd::UdpFlowsAwaitingSenders::kWait;
    turns(1);
    const int before = lookUps;
    send(65534, 40001, "anew");
    EXPECT_EQ(lookUps, before + 1);
    EXPECT_EQ(redirector.awaitingSenders(), 3u);

    // One user's waiting datagrams fill his bound (four of these beside "anew"); another user's new
    // flow still waits.
    const std::string large(60000, 'x');
    for (uint16_t port = 41000; port < 41010; ++port)
        send(65534, port, large);
    EXPECT_EQ(redirector.awaitingSenders(), 3u + 4u);
    send(4247, 42000, "another");
    EXPECT_EQ(redirector.awaitingSenders(), 3u + 4u + 1u);

    // Control's end drops what waits: no flow opens for it afterwards.
    std::thread([this] { redirector.endAllFlows(); }).join();
    redirector.serveOnce(1000);
    notYetFor = 0;
    turns(3);
    EXPECT_EQ(redirector.flowCount(), 0u);
}

} // namespace
