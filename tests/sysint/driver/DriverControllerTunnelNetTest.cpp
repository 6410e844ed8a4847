// test-label: net
// The controller's worker asks a real dynamic TCP tunnel for a connection the driver's core holds
// in process; the test Access Point's answer reaches the core through the tunnel's response.
#include "driver/kshim/base/NtStatus.h"
#include "fixtures/driver/ControlledDriver.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"
#include "platform/net/SocketBind.h"

#include <gtest/gtest.h>

namespace {

using namespace tcptunneltest;
using drivertest::ControlledDriver;

constexpr kshim::NTSTATUS REFUSED = static_cast<kshim::NTSTATUS>(0xC00000BC);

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
        driver.loaded.transport.listen(6, {drivertest::TCP_TUNNEL, drivertest::TCP_TUNNEL_PORT});
    }

    // An application's connect to the web resource from the port.
    zoclient::fixture::AfdRequestPtr connectToResource(uint16_t port) {
        zoclient::fixture::SimAfd& afd = driver.application();
        kshim::FileObject* address = afd.openAddress(6, {drivertest::LOCAL, port});
        kshim::FileObject* endpoint = afd.openEndpoint(6);
        EXPECT_TRUE(afd.associate(endpoint, address)->done());
        return afd.connect(endpoint, {drivertest::ipv4(10, 20, 1, 7), 80});
    }

    ControlledDriver driver{false};
};

TEST_F(DriverControllerWithTunnel, TheAccessPointsAcknowledgementLetsTheHeldConnectionThrough) {
    const zoclient::fixture::AfdRequestPtr connect = connectToResource(50060);
    const SeenRequest seen = waitForRequest(0);
    EXPECT_FALSE(connect->done());
    seen.ack();
    ASSERT_TRUE(connect->waitDone());
    EXPECT_EQ(connect->status(), STATUS_SUCCESS);
}

TEST_F(DriverControllerWithTunnel, AnAlertOfTheAccessPointRefusesTheHeldConnection) {
    const zoclient::fixture::AfdRequestPtr connect = connectToResource(50061);
    const SeenRequest seen = waitForRequest(0);
    seen.connection->sendAlert(seen.channel, 5030008, "Could not connect to server");
    ASSERT_TRUE(connect->waitDone());
    EXPECT_EQ(connect->status(), REFUSED);
}

} // namespace
