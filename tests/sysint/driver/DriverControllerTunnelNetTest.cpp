// test-label: net
// The controller's worker asks a real dynamic TCP tunnel for a connection the driver's core holds
// in process; the test Access Point's answer reaches the core through the tunnel's response.
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/base/NtStatus.h"
#include "fixtures/driver/control/ControlledDriver.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"
#include "platform/net/SocketBind.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"

#include <gtest/gtest.h>

namespace {

using namespace tcptunneltest;
using drivertest::ControlledDriver;

// Puts held requests through a controller whose tunnels settle them in two ways. A TCP connect to
// the web resource stays held while the dynamic tunnel asks the Access Point, and the test's
// acknowledgement or alert decides it. A UDP datagram of a flow claimed by a reverse tunnel is
// answered without that wait, by a rewrite to the tunnel's local port. The fixture starts the
// tunnel and opens the device before it binds the response, loads the configuration and activates
// the driver, so a test only has to connect, wait for the request and answer it.
class DriverControllerWithTunnel : public TcpTunnelToTestAp {
protected:
    void SetUp() override {
        TcpTunnelToTestAp::SetUp();
        ASSERT_NO_FATAL_FAILURE(startDynamic());
        ASSERT_TRUE(driver.controller->openDevice());
        // The tunnel's outcome gets back to the controller through this callback; without it the
        // held connect would stay undecided and waitDone would fail.
        tunnel->bindConnectionResponse(driver.controller.get(), DriverController::onConnectionResponse);
        Reference<QRTPTunnel> udp(new tunneltest::TestTunnel);
        drivertest::loadFixtureConfiguration(*driver.controller, Reference<QRTPTunnel>(tunnel), udp);
        ASSERT_TRUE(driver.controller->activateDriver({{0xFFFFFFFF, 0xFFFFFFFF}}));
        driver.loaded->listen({drivertest::TCP_TUNNEL, drivertest::TCP_TUNNEL_PORT});
    }

    // An application's connect to the web resource from the port.
    std::unique_ptr<zoclient::fixture::HeldConnection> connectToResource(uint16_t port) {
        return driver.connect(port, {drivertest::ipv4(10, 20, 1, 7), 80});
    }

    ControlledDriver driver{false};
};

TEST_F(DriverControllerWithTunnel, TheAccessPointsAcknowledgementLetsTheHeldConnectionThrough) {
    const std::unique_ptr<zoclient::fixture::HeldConnection> connect = connectToResource(50060);
    const SeenRequest seen = waitForRequest(0);
    // Asked between the request and its answer, this shows that reaching the tunnel does not yet
    // release the connect.
    EXPECT_FALSE(connect->done());
    seen.ack();
    ASSERT_TRUE(connect->waitDone());
    EXPECT_TRUE(connect->accepted());
}

TEST_F(DriverControllerWithTunnel, AnAlertOfTheAccessPointRefusesTheHeldConnection) {
    const std::unique_ptr<zoclient::fixture::HeldConnection> connect = connectToResource(50061);
    const SeenRequest seen = waitForRequest(0);
    seen.connection->sendAlert(seen.channel, 5030008, "Could not connect to server");
    ASSERT_TRUE(connect->waitDone());
    EXPECT_TRUE(connect->refused());
}

// A reverse tunnel whose server opened one UDP flow: from 10.9.9.9:7000 to local port 5000.
class ServerFlowTunnel : public QRTPTunnelReversed {
public:
    // The base is built before this class's own members, so digest has to be static.
    ServerFlowTunnel() : QRTPTunnelReversed("ap.example", 443, digest, {}) {}
    bool hasServerFlow(uint8_t protocol, uint32_t, uint16_t localPort, uint32_t remoteAddress,
                       uint16_t remotePort) override {
        // The remote address comes in network order and the ports as plain numbers, so only the
        // address is converted.
        return protocol == 2 && localPort == 5000 &&
               remoteAddress == platform::addressToNetwork(drivertest::ipv4(10, 9, 9, 9)) &&
               remotePort == 7000;
    }

private:
    static constexpr uint8_t digest[16] = {};
};

TEST(DriverControllerServerFlows, ADatagramOfAFlowTheServerOpenedGoesBackToItsTunnel) {
    ControlledDriver driver;
    ASSERT_TRUE(driver.controller->openDevice());
    Reference<QRTPTunnel> tcp(new tunneltest::TestTunnel);
    Reference<QRTPTunnel> udp(new tunneltest::TestTunnel);
    drivertest::loadFixtureConfiguration(*driver.controller, tcp, udp);
    Reference<QRTPTunnelReversed> reversed(new ServerFlowTunnel);
    driver.controller->addTunnel(reversed);
    driver.controller->addTunnel(reversed); // listed once
    ASSERT_TRUE(driver.controller->activateDriver({{0xFFFFFFFF, 0xFFFFFFFF}}));
    const zoclient::fixture::IpEndpoint peer{drivertest::ipv4(10, 9, 9, 9), 7000};
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed" : "removed");
        // The record keeps the answers of both passes, so the new one is known by the count going
        // up by one.
        const size_t answered = driver.record->of(IOCTL_CMD_SET_POLICY).size();
        driver.loaded->datagramThrough(drivertest::APP_PID, {drivertest::LOCAL, 5000}, peer, {1, 2, 3}, peer);
        ASSERT_TRUE(driver.record->waitForCount(IOCTL_CMD_SET_POLICY, answered + 1));
        const PolicyInfo answer =
            PolicyInfo::read(driver.record->of(IOCTL_CMD_SET_POLICY).back().input.data());
        EXPECT_EQ(answer.decision, POLICY_DECISION_ACCEPT);
        EXPECT_EQ(answer.remoteRewriteAddress, listed ? drivertest::ACQUIRED : 0u);
        EXPECT_EQ(answer.remoteRewritePort, listed ? reversed->getLocalPort() : 0u);
        // Unlists the tunnel after the first pass, so the second sends the same datagram and
        // expects a zero rewrite. One removal has to undo both addTunnel calls.
        driver.controller->removeTunnel(Reference<QRTPTunnel>(reversed));
    }
}

} // namespace
