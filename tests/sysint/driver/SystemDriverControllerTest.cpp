// test-label: unit race
#include "driver/common/ActivateRequest.h"
#include "driver/common/AddressMapping.h"
#include "driver/common/ConnectionInfo.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "driver/common/RedirectHeader.h"
#include "fixtures/driver/control/ControlledDriver.h"
#include "fixtures/driver/control/InProcessDeviceIo.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "platform/net/SocketBind.h"
#include "sysint/driver/DriverControllerErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include <set>
#include <vector>

namespace drivertest {
namespace {

using zoclient::fixture::IpEndpoint;
using Requests = std::vector<RecordedRequest>;

using zoclient::fixture::DriverBuild;
using zoclient::fixture::HeldConnection;

// Each case runs against both builds of the driver's core.
class DriverControllerInProcess : public testing::TestWithParam<DriverBuild> {
protected:
    explicit DriverControllerInProcess(int64_t idleWaitMs = SystemDriverController::kIdleWaitMs)
        : driver{true, GetParam(), idleWaitMs} {}

    void SetUp() override {
        ASSERT_TRUE(driver.loaded->loaded());
        ASSERT_TRUE(driver.controller->openDevice());
    }

    void configureAndActivate(std::vector<DriverController::ExceptionRange> ranges = {}) {
        loadFixtureConfiguration(*driver.controller, tcpTunnel, udpTunnel);
        ASSERT_TRUE(driver.controller->activateDriver(std::move(ranges)));
    }

    std::unique_ptr<HeldConnection> connect(uint16_t localPort, IpEndpoint remote) {
        return driver.connect(localPort, remote);
    }

    // An uncontrolled driver lets its held requests go: the TDI build at once, the WFP build when
    // its request cleaner runs (every 30 s), which takes only requests older than its previous run.
    void letHeldRequestsGo() {
        if (GetParam() == DriverBuild::Wfp)
            driver.loaded->advanceSeconds(61);
    }

    // Until the driver answers a status query sent from now on with "controlled" (the WFP build's
    // long wait may have been silence enough to give the controller up once more).
    void waitUntilControlled() {
        const size_t before = driver.record->of(IOCTL_CMD_QUERY_STATUS).size();
        ASSERT_TRUE(driver.record->waitUntil([before](const Requests& requests) {
            size_t seen = 0;
            for (const RecordedRequest& request : requests)
                if (request.code == IOCTL_CMD_QUERY_STATUS && ++seen > before && request.output.size() >= 4 &&
                    little_endian::get32(request.output.data()) == QUERY_STATUS_CONTROLLED)
                    return true;
            return false;
        }));
    }

    static bool hasCode(const Requests& requests, uint32_t code) {
        for (const RecordedRequest& request : requests)
            if (request.code == code)
                return true;
        return false;
    }

    ControlledDriver driver;
    Reference<QRTPTunnel> tcpTunnel{new tunneltest::TestTunnel};
    Reference<QRTPTunnel> udpTunnel{new tunneltest::TestTunnel};
};

INSTANTIATE_TEST_SUITE_P(Builds, DriverControllerInProcess,
                         testing::Values(DriverBuild::Tdi, DriverBuild::Wfp),
                         [](const testing::TestParamInfo<DriverBuild>& info) { return nameOf(info.param); });

TEST_P(DriverControllerInProcess, ActivationSendsTheRangesAndTheMachinesAddressesWithACountedClosingEntry) {
    configureAndActivate({{ipv4(10, 0, 0, 0), ipv4(10, 0, 0, 255)}});
    const Requests activations = driver.record->of(IOCTL_CMD_ACTIVATE_DRIVER);
    ASSERT_EQ(activations.size(), 1u);
    const std::vector<uint8_t>& input = activations[0].input;
    EXPECT_EQ(activations[0].error, 0u);
    ASSERT_EQ(input.size(), 8u * 3 + 16); // the range, 127.0.0.1, the local address, then {0, 0}
    EXPECT_EQ(little_endian::get32(input.data() + 4), 4u);
    const std::vector<ExceptionRange> expected = {{ipv4(10, 0, 0, 0), ipv4(10, 0, 0, 255)},
                                                  {ipv4(127, 0, 0, 1), ipv4(127, 0, 0, 1)},
                                                  {LOCAL, LOCAL},
                                                  {0, 0}};
    for (uint32_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(ActivateRequest::range(input.data(), true, i), expected[i]) << i;
    EXPECT_TRUE(driver.controller->isActive());
}

TEST_P(DriverControllerInProcess, HeldConnectionsAreDecidedAndAnsweredBySignal) {
    configureAndActivate();
    const std::unique_ptr<HeldConnection> denied = connect(50001, {ipv4(10, 30, 0, 1), 443});
    const std::unique_ptr<HeldConnection> allowed = connect(50002, {ipv4(203, 0, 113, 1), 443});
    const std::unique_ptr<HeldConnection> accessPoint = connect(50003, {ACCESS_POINT, ACCESS_POINT_PORT});
    ASSERT_TRUE(denied->waitDone());
    ASSERT_TRUE(allowed->waitDone());
    ASSERT_TRUE(accessPoint->waitDone());
    EXPECT_TRUE(denied->refused());
    EXPECT_TRUE(allowed->accepted());
    EXPECT_TRUE(accessPoint->accepted());
    for (const RecordedRequest& answer : driver.record->of(IOCTL_CMD_SET_POLICY))
        EXPECT_EQ(answer.input.size(), PolicyInfo::SIZE);
}

// A thread that would answer only when its idle wait ends takes a minute here: the tunnel's report
// must wake it.
class DriverControllerWaitingLong : public DriverControllerInProcess {
protected:
    DriverControllerWaitingLong() : DriverControllerInProcess(60000) {}

    // A held connection's tunnel reports once the daemon died: the device answers neither a fetch
    // nor a status query, and the report is what wakes the thread (its idle wait is a minute).
    void tunnelAnswersAfterTheDaemonDied() {
        configureAndActivate();
        held = connect(50060, {ipv4(10, 20, 1, 7), 80});
        ASSERT_TRUE(driver.waitForWork(1));
        ASSERT_NO_FATAL_FAILURE(waitUntilDrained());
        driver.record->fail(IOCTL_CMD_QUERY_STATUS);
        driver.record->fail(IOCTL_CMD_GET_POLICY_INFO);
        DriverController::onConnectionResponse(driver.controller.get(), platform::addressToNetwork(LOCAL),
                                               50060, platform::addressToNetwork(ipv4(10, 20, 1, 7)), 80,
                                               true);
    }

    // The thread has drained the driver's queue and waits.
    void waitUntilDrained() {
        ASSERT_TRUE(driver.record->waitUntil([](const Requests& requests) {
            return !requests.empty() && requests.back().code == IOCTL_CMD_GET_POLICY_INFO &&
                   requests.back().output.empty();
        }));
    }

    // What the service's start of the driver does here: the new daemon answers again.
    bool daemonStarted() {
        ++starts;
        driver.record->pass(IOCTL_CMD_QUERY_STATUS);
        driver.record->pass(IOCTL_CMD_GET_POLICY_INFO);
        return true;
    }

    std::atomic<int> starts{0};
    // Open until the test ends, so that its close wakes nothing on the way.
    std::unique_ptr<HeldConnection> held;
};

INSTANTIATE_TEST_SUITE_P(Builds, DriverControllerWaitingLong,
                         testing::Values(DriverBuild::Tdi, DriverBuild::Wfp),
                         [](const testing::TestParamInfo<DriverBuild>& info) { return nameOf(info.param); });

TEST_P(DriverControllerWaitingLong, ATcpResourceIsAnsweredOnlyWhenItsTunnelReports) {
    configureAndActivate();
    driver.loaded->listen({TCP_TUNNEL, TCP_TUNNEL_PORT});
    const std::unique_ptr<HeldConnection> held = connect(50010, {ipv4(10, 20, 1, 7), 80});
    ASSERT_TRUE(driver.waitForWork(1));
    const ConnectionWorkItem item = driver.work()[0];
    EXPECT_EQ(item.tunnel.get(), tcpTunnel.get());
    EXPECT_EQ(item.remoteAddress, ipv4(10, 20, 1, 7));
    EXPECT_EQ(item.remotePort, 80);
    EXPECT_EQ(item.localAddress, LOCAL);
    EXPECT_EQ(item.localPort, 50010);
    EXPECT_EQ(item.processId, APP_PID);
    EXPECT_EQ(item.hostName, "web");
    EXPECT_FALSE(held->done());
    EXPECT_TRUE(driver.record->of(IOCTL_CMD_SET_POLICY).empty());
    DriverController::onConnectionResponse(driver.controller.get(), platform::addressToNetwork(LOCAL), 50010,
                                           platform::addressToNetwork(ipv4(10, 20, 1, 7)), 80, true);
    ASSERT_TRUE(held->waitDone(2000)) << "the report did not wake the controller";
    EXPECT_TRUE(held->accepted());
    EXPECT_TRUE(held->reachesListener());
}

// The tunnel is asked for a held connection's channel, and its report is taken, while the thread
// still waits for the driver's answer to its next fetch: that wait holds nothing the worker or the
// tunnel's thread needs.
TEST_P(DriverControllerWaitingLong, TheTunnelIsAskedAndHeardWhileTheNextFetchWaitsForTheDriver) {
    configureAndActivate();
    driver.loaded->listen({TCP_TUNNEL, TCP_TUNNEL_PORT});
    driver.record->holdAfterAnswer(IOCTL_CMD_GET_POLICY_INFO);
    const std::unique_ptr<HeldConnection> held = connect(50011, {ipv4(10, 20, 1, 7), 80});
    const bool asked = driver.waitForWork(1);
    std::future<void> report = std::async(std::launch::async, [this] {
        DriverController::onConnectionResponse(driver.controller.get(), platform::addressToNetwork(LOCAL),
                                               50011, platform::addressToNetwork(ipv4(10, 20, 1, 7)), 80,
                                               true);
    });
    const bool heard = report.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    driver.record->release();
    report.wait();
    EXPECT_TRUE(asked) << "the worker waited for the driver's answer to another request";
    EXPECT_TRUE(heard) << "the tunnel's report waited for the driver's answer to another request";
    ASSERT_TRUE(held->waitDone(10000));
    EXPECT_TRUE(held->accepted());
}

// A driver that fails the answer to a tunnel's report may have died: its status is asked at once,
// not when the idle wait (a minute here) ends.
TEST_P(DriverControllerWaitingLong, AFailedAnswerToATunnelsReportAsksTheDriversStatus) {
    configureAndActivate();
    held = connect(50062, {ipv4(10, 20, 1, 7), 80});
    ASSERT_TRUE(driver.waitForWork(1));
    ASSERT_NO_FATAL_FAILURE(waitUntilDrained());
    const size_t asked = driver.record->of(IOCTL_CMD_QUERY_STATUS).size();
    driver.record->fail(IOCTL_CMD_SET_POLICY);
    DriverController::onConnectionResponse(driver.controller.get(), platform::addressToNetwork(LOCAL), 50062,
                                           platform::addressToNetwork(ipv4(10, 20, 1, 7)), 80, true);
    EXPECT_TRUE(driver.record->waitForCount(IOCTL_CMD_QUERY_STATUS, asked + 1));
    driver.record->pass(IOCTL_CMD_SET_POLICY);
}

TEST_P(DriverControllerWaitingLong, ADriverThatDiedBeforeATunnelsReportIsStartedAgain) {
    driver.startDriver = [this] { return daemonStarted(); };
    ASSERT_NO_FATAL_FAILURE(tunnelAnswersAfterTheDaemonDied());
    ASSERT_TRUE(driver.record->waitForCount(IOCTL_CMD_ACTIVATE_DRIVER, 2));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(driver.alerts().empty());
    EXPECT_TRUE(driver.controller->isActive());
    // The new device's connections are decided.
    const std::unique_ptr<HeldConnection> next = connect(50061, {ipv4(10, 20, 1, 8), 80});
    EXPECT_TRUE(driver.waitForWork(2));
}

TEST_P(DriverControllerWaitingLong, ADriverThatDiedBeforeATunnelsReportAndCannotStartRaisesTheDriverAlert) {
    ASSERT_NO_FATAL_FAILURE(tunnelAnswersAfterTheDaemonDied());
    ASSERT_TRUE(driver.waitForAlert());
    EXPECT_EQ(driver.alerts(), std::vector<uint32_t>{sysint::kDriverCommunicationError});
    EXPECT_TRUE(driver.controller->waitStopped(10000));
    EXPECT_FALSE(driver.controller->isActive());
}

// The session ends while the service starts the driver again: the new driver is left alone.
TEST_P(DriverControllerWaitingLong, ADeactivationWhileTheDriverStartsAgainActivatesNothing) {
    std::promise<void> starting;
    std::shared_ptr<platform::EventWaker> event;
    driver.startDriver = [&] {
        {
            std::lock_guard<std::mutex> guard(driver.record->mutex);
            event = driver.record->event;
        }
        event->clear();
        starting.set_value();
        // The deactivation wakes the controller's thread through this event.
        event->wait(10000);
        return daemonStarted();
    };
    ASSERT_NO_FATAL_FAILURE(tunnelAnswersAfterTheDaemonDied());
    ASSERT_EQ(starting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    driver.controller->deactivateDriver();
    EXPECT_TRUE(driver.controller->waitStopped(10000));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(driver.record->of(IOCTL_CMD_ACTIVATE_DRIVER).size(), 1u);
    EXPECT_TRUE(driver.alerts().empty());
    EXPECT_FALSE(driver.controller->isActive());
}

TEST_P(DriverControllerInProcess, DatagramsGoToTheirTunnelOrTheDnsProxyBehindTheHeader) {
    configureAndActivate();
    struct Case {
        const char* what;
        IpEndpoint remote;
        IpEndpoint at;
    };
    const Case cases[] = {
        {"the UDP resource", {ipv4(10, 20, 2, 9), 5300}, {ipv4(127, 0, 0, 1), UDP_TUNNEL_PORT}},
        {"a name query", {DNS_SERVER, 53}, {ipv4(127, 0, 0, 1), DNS_PROXY_PORT}},
    };
    uint16_t port = 50080;
    const std::vector<uint8_t> query = {0xAB, 0xCD, 1, 0, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::vector<uint8_t>> arrived =
            driver.loaded->datagramThrough(APP_PID, {LOCAL, ++port}, c.remote, query, c.at);
        ASSERT_TRUE(arrived);
        ASSERT_EQ(arrived->size(), RedirectHeader::SIZE + query.size());
        const RedirectHeader header = RedirectHeader::read(arrived->data());
        EXPECT_EQ(header.type, RedirectHeader::TYPE);
        EXPECT_EQ(header.remoteAddress, platform::addressToNetwork(c.remote.address));
        EXPECT_EQ(header.remotePort, c.remote.port);
        EXPECT_EQ(header.processId, APP_PID);
        EXPECT_EQ(std::vector<uint8_t>(arrived->begin() + RedirectHeader::SIZE, arrived->end()), query);
    }
}

TEST_P(DriverControllerInProcess, TunnelAnswersAreSentOldestFirst) {
    configureAndActivate();
    const std::unique_ptr<HeldConnection> first = connect(50020, {ipv4(10, 20, 1, 7), 80});
    const std::unique_ptr<HeldConnection> second = connect(50021, {ipv4(10, 20, 1, 8), 80});
    ASSERT_TRUE(driver.waitForWork(2));
    // Both reported before the thread runs again: the one reported first is sent first.
    for (const auto& [port, remote] :
         {std::pair{50021, ipv4(10, 20, 1, 8)}, std::pair{50020, ipv4(10, 20, 1, 7)}})
        DriverController::onConnectionResponse(driver.controller.get(), platform::addressToNetwork(LOCAL),
                                               static_cast<uint16_t>(port),
                                               platform::addressToNetwork(remote), 80, false);
    ASSERT_TRUE(first->waitDone());
    ASSERT_TRUE(second->waitDone());
    EXPECT_TRUE(first->refused());
    // The record is written once the driver has answered.
    ASSERT_TRUE(driver.record->waitForCount(IOCTL_CMD_SET_POLICY, 2));
    const Requests answers = driver.record->of(IOCTL_CMD_SET_POLICY);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(PolicyInfo::read(answers[0].input.data()).localPort, 50021u);
    EXPECT_EQ(PolicyInfo::read(answers[1].input.data()).localPort, 50020u);
}

TEST_P(DriverControllerInProcess, AnIdleControllerAsksTheDriversStatus) {
    configureAndActivate();
    EXPECT_TRUE(
        driver.record->waitUntil([](const Requests& r) { return hasCode(r, IOCTL_CMD_QUERY_STATUS); }));
}

// Between opening the device and activating it a load waits for its address: it asks the driver's
// status meanwhile, so that the driver does not take it for a holder gone silent.
TEST_P(DriverControllerInProcess, AnOpenDeviceNotYetActivatedAsksTheDriversStatus) {
    EXPECT_TRUE(
        driver.record->waitUntil([](const Requests& r) { return hasCode(r, IOCTL_CMD_QUERY_STATUS); }));
    EXPECT_TRUE(driver.record->of(IOCTL_CMD_ACTIVATE_DRIVER).empty());
    configureAndActivate();
    EXPECT_TRUE(driver.controller->isActive());
}

TEST_P(DriverControllerInProcess, ADriverThatLostItsControllerIsActivatedAgainWithTheLocalAddressesOnly) {
    configureAndActivate({{ipv4(10, 0, 0, 0), ipv4(10, 0, 0, 255)}});
    // Silence beyond the driver's limit: the driver gives its controller up.
    driver.loaded->advanceSeconds(11);
    ASSERT_TRUE(driver.record->waitForCount(IOCTL_CMD_ACTIVATE_DRIVER, 2));
    const Requests activations = driver.record->of(IOCTL_CMD_ACTIVATE_DRIVER);
    const std::vector<uint8_t>& input = activations[1].input;
    ASSERT_EQ(input.size(), 8u * 2 + 16);
    EXPECT_EQ(little_endian::get32(input.data() + 4), 2u); // the closing {0, 0} is sent, not counted
    EXPECT_EQ(ActivateRequest::range(input.data(), true, 0),
              (ExceptionRange{ipv4(127, 0, 0, 1), ipv4(127, 0, 0, 1)}));
    EXPECT_EQ(ActivateRequest::range(input.data(), true, 1), (ExceptionRange{LOCAL, LOCAL}));
    EXPECT_EQ(ActivateRequest::range(input.data(), true, 2), (ExceptionRange{0, 0}));
    EXPECT_EQ(activations[1].error, 0u);
    EXPECT_TRUE(driver.alerts().empty());
    // Controlled again: a held connection is decided.
    const std::unique_ptr<HeldConnection> denied = connect(50030, {ipv4(10, 30, 0, 1), 443});
    ASSERT_TRUE(denied->waitDone());
    EXPECT_TRUE(denied->refused());
}

TEST_P(DriverControllerInProcess, AFailedRestartRaisesTheDriverAlert) {
    configureAndActivate();
    driver.record->activationsAllowed = 0;
    driver.loaded->advanceSeconds(11);
    ASSERT_TRUE(driver.waitForAlert());
    EXPECT_EQ(driver.alerts(), std::vector<uint32_t>{sysint::kDriverCommunicationError});
    EXPECT_TRUE(driver.controller->waitStopped(10000));
    EXPECT_FALSE(driver.controller->isActive());
}

// The device of a daemon that died answers nothing: the user hears of it, and the thread ends.
TEST_P(DriverControllerInProcess, ADriverThatNoLongerAnswersItsStatusRaisesTheDriverAlert) {
    configureAndActivate();
    driver.record->fail(IOCTL_CMD_QUERY_STATUS);
    ASSERT_TRUE(driver.waitForAlert());
    EXPECT_EQ(driver.alerts(), std::vector<uint32_t>{sysint::kDriverCommunicationError});
    EXPECT_TRUE(driver.controller->waitStopped(10000));
}

// The service starts the driver again at every death: its new device is activated and the user
// hears nothing.
TEST_P(DriverControllerInProcess, ADriverThatNoLongerAnswersIsStartedAgainAtEveryDeath) {
    std::atomic<int> starts{0};
    driver.startDriver = [&] {
        ++starts;
        driver.record->pass(IOCTL_CMD_QUERY_STATUS);
        return true;
    };
    configureAndActivate({{ipv4(192, 0, 2, 1), ipv4(192, 0, 2, 9)}});
    driver.record->fail(IOCTL_CMD_QUERY_STATUS);
    ASSERT_TRUE(driver.record->waitForCount(IOCTL_CMD_ACTIVATE_DRIVER, 2));
    waitUntilControlled();
    // The new driver keeps the program's exceptions.
    const Requests activations = driver.record->of(IOCTL_CMD_ACTIVATE_DRIVER);
    ASSERT_EQ(activations.size(), 2U);
    const std::vector<uint8_t>& first = activations[0].input;
    const std::vector<uint8_t>& again = activations[1].input;
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(little_endian::get32(again.data() + 4), little_endian::get32(first.data() + 4));
    const size_t header = ActivateRequest::headerLength(true); // the event handle differs
    EXPECT_TRUE(std::equal(first.begin() + header, first.end(), again.begin() + header));
    EXPECT_EQ(ActivateRequest::range(again.data(), true, 0),
              (ExceptionRange{ipv4(192, 0, 2, 1), ipv4(192, 0, 2, 9)}));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(driver.alerts().empty());
    EXPECT_TRUE(driver.controller->isActive());
    // The new device's connections are decided again.
    const std::unique_ptr<HeldConnection> held = connect(50045, {ipv4(10, 20, 1, 7), 80});
    ASSERT_TRUE(driver.waitForWork(1));

    driver.record->fail(IOCTL_CMD_QUERY_STATUS);
    ASSERT_TRUE(driver.record->waitForCount(IOCTL_CMD_ACTIVATE_DRIVER, 3));
    waitUntilControlled();
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(driver.alerts().empty());
    EXPECT_TRUE(driver.controller->isActive());
    driver.controller->deactivateDriver();
    letHeldRequestsGo();
    EXPECT_TRUE(held->waitDone());
}

// A start that reports success while the device does not answer yet (a daemon still ending counts
// as running) is not taken for done: the driver is started again after a pause until it answers.
TEST_P(DriverControllerInProcess, AStartWhoseDeviceDoesNotAnswerYetIsTriedAgain) {
    std::atomic<int> starts{0};
    driver.startDriver = [&] {
        if (++starts == 3)
            driver.record->pass(IOCTL_CMD_QUERY_STATUS);
        return true;
    };
    configureAndActivate();
    driver.record->fail(IOCTL_CMD_QUERY_STATUS);
    ASSERT_TRUE(driver.record->waitForCount(IOCTL_CMD_ACTIVATE_DRIVER, 2));
    waitUntilControlled();
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(driver.record->of(IOCTL_CMD_ACTIVATE_DRIVER).size(), 2U);
    EXPECT_TRUE(driver.alerts().empty());
    EXPECT_TRUE(driver.controller->isActive());
}

// A driver that cannot be brought back within the bound is given up with the alert, after more
// than one try.
TEST_P(DriverControllerInProcess, ADriverThatCannotBeStartedAgainRaisesTheDriverAlert) {
    std::atomic<int> starts{0};
    driver.startDriver = [&] {
        ++starts;
        return false;
    };
    configureAndActivate();
    driver.record->fail(IOCTL_CMD_QUERY_STATUS);
    ASSERT_TRUE(driver.waitForAlert(REVIVE_BOUND_MS + 10000));
    EXPECT_EQ(driver.alerts(), std::vector<uint32_t>{sysint::kDriverCommunicationError});
    EXPECT_GE(starts, 2);
    EXPECT_TRUE(driver.controller->waitStopped(10000));
    EXPECT_FALSE(driver.controller->isActive());
    EXPECT_EQ(driver.record->of(IOCTL_CMD_ACTIVATE_DRIVER).size(), 1U);
}

TEST_P(DriverControllerInProcess, AFailedFetchEndsTheThreadWithoutAnAlert) {
    configureAndActivate();
    driver.record->fail(IOCTL_CMD_GET_POLICY_INFO);
    const std::unique_ptr<HeldConnection> held = connect(50040, {ipv4(203, 0, 113, 1), 443});
    EXPECT_TRUE(driver.controller->waitStopped(10000));
    EXPECT_TRUE(driver.alerts().empty());
    EXPECT_FALSE(held->done());
    driver.controller->deactivateDriver();
    if (GetParam() == DriverBuild::Wfp) {
        EXPECT_FALSE(held->done());
    }
    letHeldRequestsGo();
    ASSERT_TRUE(held->waitDone());
    EXPECT_TRUE(held->accepted());
}

TEST_P(DriverControllerInProcess, MappingCallbacksReachTheDriverOnlyWhileActive) {
    loadFixtureConfiguration(*driver.controller, tcpTunnel, udpTunnel);
    const uint32_t a = platform::addressToNetwork(ipv4(10, 20, 2, 9));
    const uint32_t b = platform::addressToNetwork(ACQUIRED);
    const uint32_t c = platform::addressToNetwork(LOCAL);
    EXPECT_FALSE(
        DriverController::addUDPComunicationAddress(driver.controller.get(), a, 5300, b, 40000, c, 6000));
    EXPECT_FALSE(DriverController::addLocalToOrgAddress(driver.controller.get(), a, 80, b, 40000, c, 6000));
    DriverController::removeUDPComunicationAddress(driver.controller.get(), a, 5300);
    EXPECT_TRUE(driver.record->of(IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS).empty());
    EXPECT_TRUE(driver.record->of(IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS).empty());
    ASSERT_TRUE(driver.controller->activateDriver({}));
    EXPECT_TRUE(
        DriverController::addUDPComunicationAddress(driver.controller.get(), a, 5300, b, 40000, c, 6000));
    EXPECT_TRUE(DriverController::addLocalToOrgAddress(driver.controller.get(), a, 80, b, 40000, c, 6000));
    DriverController::removeUDPComunicationAddress(driver.controller.get(), a, 5300);
    DriverController::removeLocalToOrgAddress(driver.controller.get(), a, 80, b, 40000, c, 6000);
    const Requests added = driver.record->of(IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].error, 0u);
    EXPECT_EQ(AddressMapping::read(added[0].input.data()),
              (AddressMapping{{ipv4(10, 20, 2, 9), 5300}, {ACQUIRED, 40000}, {LOCAL, 6000}}));
    const Requests removed = driver.record->of(IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].error, 0u);
    EXPECT_EQ(driver.record->of(IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS).size(), 1u);
}

TEST_P(DriverControllerInProcess, RefreshWalksEveryListAndDecidesEachConnectionAgain) {
    configureAndActivate();
    const std::unique_ptr<HeldConnection> denied = connect(50050, {ipv4(10, 30, 0, 1), 8443});
    const std::unique_ptr<HeldConnection> open = connect(50051, {ipv4(203, 0, 113, 1), 443});
    ASSERT_TRUE(denied->waitDone());
    ASSERT_TRUE(open->waitDone());
    EXPECT_TRUE(denied->refused());
    ASSERT_TRUE(open->accepted());
    // Without the configuration's deny, both listed connections are accepted.
    driver.controller->removeConfiguration(7);
    std::vector<uint32_t> listStarts;
    std::set<uint32_t> decidedPorts;
    for (const RecordedRequest& request : driver.record->of(IOCTL_CMD_ENUM_CONNECTIONS)) {
        const ConnectionInfo sent = ConnectionInfo::read(request.input.data());
        if (sent.key == 0) {
            listStarts.push_back(sent.selector);
            continue;
        }
        EXPECT_EQ(sent.selector, CONNECTION_LIST_OUTGOING_TCP);
        EXPECT_EQ(sent.connection.decision, POLICY_DECISION_ACCEPT);
        EXPECT_EQ(request.input.size(), ConnectionInfo::SIZE);
        decidedPorts.insert(sent.connection.remotePort);
    }
    EXPECT_EQ(listStarts, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(decidedPorts, (std::set<uint32_t>{443, 8443}));
    EXPECT_TRUE(driver.controller->tablesSnapshot().firewallPolicies.empty());
    EXPECT_TRUE(driver.controller->tablesSnapshot().resourceRules.empty());
    EXPECT_TRUE(driver.controller->tablesSnapshot().accessPoints.empty());
}

// The driver gave its controller up and let the held request go before the tunnel reported: the
// late answer names a request id the driver no longer holds, and the controller decides on.
TEST_P(DriverControllerInProcess, ATunnelAnswerForARequestTheDriverLetGoGetsTheBuildsAnswerForAnUnknownId) {
    configureAndActivate();
    const IpEndpoint web{ipv4(10, 20, 1, 7), 80};
    const std::unique_ptr<HeldConnection> held = connect(50070, web);
    ASSERT_TRUE(driver.waitForWork(1));
    driver.loaded->advanceSeconds(11);
    ASSERT_TRUE(driver.record->waitForCount(IOCTL_CMD_ACTIVATE_DRIVER, 2));
    letHeldRequestsGo();
    ASSERT_TRUE(held->waitDone());
    EXPECT_TRUE(held->accepted()); // uncontrolled, it passes as it was
    ASSERT_NO_FATAL_FAILURE(waitUntilControlled());
    DriverController::onConnectionResponse(driver.controller.get(), platform::addressToNetwork(LOCAL), 50070,
                                           platform::addressToNetwork(web.address), web.port, true);
    ASSERT_TRUE(driver.record->waitForCount(IOCTL_CMD_SET_POLICY, 1));
    const Requests answers = driver.record->of(IOCTL_CMD_SET_POLICY);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error,
              zoclient::fixture::windowsErrorOf(zoclient::fixture::answersOf(GetParam()).unknownRequestId));
    const std::unique_ptr<HeldConnection> denied = connect(50071, {ipv4(10, 30, 0, 1), 443});
    ASSERT_TRUE(denied->waitDone());
    EXPECT_TRUE(denied->refused());
}

} // namespace
} // namespace drivertest
