// test-label: net
// The controller's worker asks a real dynamic TCP tunnel for a connection the driver's core holds
// in process; the test Access Point's answer reaches the core through the tunnel's response.
#include "fixtures/driver/ControlledDriver.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"
#include "platform/net/SocketBind.h"

#include <gtest/gtest.h>

namespace {

using namespace tcptunneltest;
using drivertest::ControlledDriver;

class DriverControllerWithTunnel : public TcpTunnelToTestAp {
protected:
    void SetUp() override {
        TcpTunnelToTestAp::SetUp();
        ASSERT_NO_FATAL_FAILURE(startDynamic());
        ASSERT_TRUE(driver.controller->openDevice());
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

} // namespace
