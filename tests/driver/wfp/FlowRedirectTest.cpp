// test-label: unit
// Redirected flows end to end over the simulated engine: the header travels once, the numbers
// each side sees stay its own, and flows the driver holds always end.
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/RedirectHeader.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"
#include "fixtures/driver/wfp/FlowSimulator.h"
#include "support/ControlledDriver.h"
#include "support/SequenceStarts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zoclient::fixture;
using namespace zoclient::wfp::test;
using namespace kshim;

// Runs one flow at a time through the driver in a simulated filtering engine, with the test acting
// as the controller. A new connect is blocked or absorbed, fetched as a request and answered with
// a redirect, after which the simulator collects what the application and the listener receive.
// The other tests take paths without a usable answer: a loopback flow, a driver switched off and
// on, a request that expires, and injections or pool allocations made to fail. Simulated time
// moves only when a test advances it.
const IpEndpoint application{ipv4(10, 0, 0, 5), 40000};
const IpEndpoint remote{ipv4(10, 20, 0, 1), 80};

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

class WfpFlow : public ControlledDriver {
protected:
    // Answers the oldest held request with a redirect to the listener.
    uint32_t redirect(const std::vector<IPRangeRule>& rules = {}) {
        std::optional<PolicyInfo> held = controller.nextRequest();
        EXPECT_TRUE(held);
        // EXPECT_TRUE does not leave the function, so this keeps an empty request from being
        // dereferenced. The 1 differs from the 0 that callers demand, so they fail as well.
        if (!held)
            return 1;
        return controller.answer(redirectAnswer(*held), rules);
    }

    // A TCP flow connected through the driver: held, redirected, classified again and permitted.
    void connectTcp(FlowSimulator& flow) {
        const auto held = flow.connect();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->actionType, FWP_ACTION_BLOCK);
        ASSERT_EQ(redirect(), 0u);
        // The answer itself has to make the engine classify the connect a second time; the first
        // verdict was a block.
        ASSERT_EQ(loaded.engine.reclassifiedCount(), 1u);
    }

    RedirectHeader headerOf(const std::vector<uint8_t>& bytes) {
        EXPECT_GE(bytes.size(), RedirectHeader::SIZE);
        return RedirectHeader::read(bytes.data());
    }

    // Counts what is still allocated under the packet tag, so 0 after a dropped datagram shows
    // that no packet memory stayed behind.
    static uint64_t packetBytesLeft() { return KPool::instance().bytesUnder(poolTag("Nbl ")); }
};

class WfpTcpFlow : public WfpFlow, public ::testing::WithParamInterface<SequenceStarts> {};

TEST_P(WfpTcpFlow, TheHeaderGoesOnceAndEachSideKeepsItsOwnNumbers) {
    FlowSimulator flow(loaded.engine, {6, application, remote, TEST_LISTENER, 4242, GetParam().applicationIss,
                                       GetParam().listenerIss});
    connectTcp(flow);
    flow.handshake();
    flow.applicationSends(bytesOf("hello"));
    flow.listenerSends(bytesOf("world"));
    flow.applicationSends(bytesOf("again"));
    EXPECT_TRUE(flow.faults.empty()) << ::testing::PrintToString(flow.faults);
    // 19 header bytes and the 5 + 5 of "hello" and "again" make 29. This is an ASSERT because the
    // slices below need those first 19 bytes to exist.
    ASSERT_EQ(flow.listenerStream.size(), RedirectHeader::SIZE + 10);
    const std::vector<uint8_t> header(flow.listenerStream.begin(), flow.listenerStream.begin() + 19);
    // Here the numbers stand most significant byte first: port 80 as 00 50, 4242 as 00 00 10 92
    // and port 40000 as 9C 40.
    const std::vector<uint8_t> expected = {0x12, 0x00, 0x10, 10, 20, 0, 1, 0,    80,  0,
                                           0,    0x10, 0x92, 10, 0,  0, 5, 0x9C, 0x40};
    EXPECT_EQ(header, expected);
    EXPECT_EQ(std::string(flow.listenerStream.begin() + 19, flow.listenerStream.end()), "helloagain");
    EXPECT_EQ(std::string(flow.applicationStream.begin(), flow.applicationStream.end()), "world");
    EXPECT_TRUE(flow.listenerFirstDataFlags & TCP_PSH);
    // The listener sees its own address as the peer's, with the application's port 40000, while
    // the application still sees the remote it asked for.
    EXPECT_EQ(flow.listenerPeer, (IpEndpoint{TEST_LISTENER.address, application.port}));
    EXPECT_EQ(flow.applicationPeer, remote);
    EXPECT_EQ(flow.passedUnchanged, 0);
}

// The listener receives 19 bytes the application never sent, so sequence and acknowledgement
// numbers differ between the sides. Each pair of starting numbers checks that translation anew.
INSTANTIATE_TEST_SUITE_P(Numbers, WfpTcpFlow, sequenceStarts(), nameOfStarts);

TEST_F(WfpFlow, UdpCarriesTheHeaderInItsFirstDatagramOnly) {
    FlowSimulator flow(loaded.engine,
                       {17, {application.address, 5353}, {ipv4(10, 20, 0, 9), 53}, TEST_LISTENER, 77});
    const auto held = flow.connect(bytesOf("first"));
    ASSERT_TRUE(held);
    // The first datagram comes with the connect itself, so the driver has to take it over until
    // the answer is there; a plain block would lose it.
    EXPECT_TRUE(held->flags & FWPS_CLASSIFY_OUT_FLAG_ABSORB);
    ASSERT_EQ(redirect(), 0u);
    for (int datagram = 0; datagram < 19; ++datagram)
        flow.applicationSends(bytesOf("next"));
    flow.listenerSends(bytesOf("reply"));
    EXPECT_TRUE(flow.faults.empty()) << ::testing::PrintToString(flow.faults);
    // The absorbed datagram and the 19 sent after the answer: index 0 is the one held during the
    // request.
    ASSERT_EQ(flow.listenerDatagrams.size(), 20u);
    const std::vector<uint8_t>& first = flow.listenerDatagrams[0];
    ASSERT_EQ(first.size(), RedirectHeader::SIZE + 5);
    // Address 0, the local port least significant byte first.
    const std::vector<uint8_t> expected = {0x12, 0x00, 0x10, 10, 20, 0, 9, 0,    53,  0,
                                           0,    0,    77,   0,  0,  0, 0, 0xE9, 0x14};
    // Port 5353 is 0x14E9, so it ends the header as E9 14, unlike the 9C 40 of the TCP case.
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 19), expected);
    for (size_t index = 1; index < 20; ++index)
        EXPECT_EQ(flow.listenerDatagrams[index], bytesOf("next"));
    ASSERT_EQ(flow.applicationDatagrams.size(), 1u);
    EXPECT_EQ(flow.applicationPeer, (IpEndpoint{ipv4(10, 20, 0, 9), 53}));
}

TEST_F(WfpFlow, LoopbackToLoopbackIsNeverHeld) {
    const auto out = connect({6, {ipv4(127, 0, 0, 1), 40000}, {ipv4(127, 0, 0, 1), 8080}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->actionType, FWP_ACTION_PERMIT);
    EXPECT_FALSE(controller.nextRequest());
}

TEST_F(WfpFlow, AStaleRecordIsAskedForAgainAtTheNextConnect) {
    FlowSimulator flow(loaded.engine, {6, application, remote, TEST_LISTENER});
    connectTcp(flow);
    // The answered record survives this switch off and on but no longer counts, so the same
    // endpoints are blocked and asked about again instead of following the earlier answer.
    ASSERT_EQ(controller.control(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0), 0u);
    ASSERT_EQ(controller.activate(), 0u);
    const auto again = flow.connect();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->actionType, FWP_ACTION_BLOCK);
    const std::optional<PolicyInfo> asked = controller.nextRequest();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->localPort, application.port);
    // The stale record left its list: only the new one can be walked to once answered.
    ASSERT_EQ(controller.answer(asked->requestId, 1), 0u);
    const ConnectionInfo first = walk(CONNECTION_LIST_OUTGOING_TCP);
    // A walk without a key gives the first record, a walk with a key the one after it, and key 0
    // marks the end. Two walks thus prove that the list holds exactly one record.
    EXPECT_NE(first.key, 0u);
    EXPECT_EQ(walk(CONNECTION_LIST_OUTGOING_TCP, first.key).key, 0u);
}

TEST_F(WfpFlow, APendedConnectTheCleanerGivesUpIsClassifiedAgain) {
    FlowSimulator flow(loaded.engine, {6, application, remote, TEST_LISTENER});
    ASSERT_TRUE(flow.connect());
    // The first request is fetched here so that the one found at the end can only be the new one.
    ASSERT_TRUE(controller.nextRequest());
    // Up to 60 s in steps of 5 s, with a status query after each step to keep the controller
    // active. The loop stops at the first reclassification, because the connect is then held anew
    // and that request ages too.
    for (int step = 0; step < 12 && loaded.engine.reclassifiedCount() == 0; ++step) {
        loaded.advanceSeconds(5);
        controller.queryStatus();
    }
    EXPECT_EQ(loaded.engine.reclassifiedCount(), 1u);
    // Asked again: the controller sees the flow anew.
    EXPECT_TRUE(controller.nextRequest());
}

TEST_F(WfpFlow, HeldConnectsEndAfterInactivationToo) {
    FlowSimulator flow(loaded.engine, {6, application, remote, TEST_LISTENER});
    ASSERT_TRUE(flow.connect());
    ASSERT_EQ(controller.control(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0), 0u);
    int permitted = 0;
    loaded.engine.onReclassified = [&](const FWPS_INCOMING_VALUES&, const FWPS_CLASSIFY_OUT& out) {
        permitted += out.actionType == FWP_ACTION_PERMIT;
    };
    loaded.advanceSeconds(60);
    // The driver is inactive when it gives the request up, so the second classify permits the
    // connect instead of holding it again.
    EXPECT_EQ(permitted, 1);
    EXPECT_EQ(loaded.engine.pendedCount(), 0u);
    // With nothing held the cleaner stops; only the aging timer is left.
    loaded.advanceSeconds(30);
    EXPECT_EQ(loaded.clockScope.clock.pendingTimers(), 1u);
}

TEST_F(WfpFlow, AFailedInjectionOfTheHeaderSegmentLeavesTheStreamWhole) {
    FlowSimulator flow(loaded.engine, {6, application, remote, TEST_LISTENER});
    connectTcp(flow);
    loaded.engine.failInjection(3); // the SYN, the SYN-ACK, then the first segment with ACK
    flow.handshake(bytesOf("hello"));
    // The lost segment was the one with the header. If the header counted as sent now, the
    // retransmission would arrive without it and the listener would end with 11 bytes instead of
    // 30.
    EXPECT_TRUE(flow.listenerStream.empty());
    flow.applicationRetransmits();
    flow.applicationSends(bytesOf(" there"));
    EXPECT_TRUE(flow.faults.empty()) << ::testing::PrintToString(flow.faults);
    ASSERT_EQ(flow.listenerStream.size(), RedirectHeader::SIZE + 11);
    EXPECT_EQ(flow.listenerStream[0], 0x12);
    EXPECT_EQ(std::string(flow.listenerStream.begin() + 19, flow.listenerStream.end()), "hello there");
}

// The answer's rules cannot be kept: the answer fails, the flow is not left hanging and nothing
// of it is leaked.
TEST_F(WfpFlow, AnAnswerWhoseRulesCannotBeKeptResumesThePendedConnect) {
    FlowSimulator flow(loaded.engine, {6, application, remote, TEST_LISTENER});
    ASSERT_TRUE(flow.connect());
    const std::optional<PolicyInfo> held = controller.nextRequest();
    ASSERT_TRUE(held);
    const std::vector<IPRangeRule> rules(2);
    bool failed = false;
    // Each round fails a later allocation. Early ones can break the answer before the driver acts
    // on it, leaving the connect held for the next round.
    for (uint64_t k = 1; k < 8 && !failed; ++k) {
        KPool::instance().failAllocation(k);
        controller.answer(*held, rules);
        // Switched off before the checks, so that no later allocation fails by accident.
        KPool::instance().failAllocation(0);
        // The status alone does not tell where the answer failed; the reclassification shows that
        // the driver had taken up the request and resumed the connect.
        failed = controller.io.lastStatus == STATUS_INSUFFICIENT_RESOURCES &&
                 loaded.engine.reclassifiedCount() == 1;
        ASSERT_TRUE(failed || controller.io.lastStatus == STATUS_INSUFFICIENT_RESOURCES) << k;
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(loaded.engine.pendedCount(), 1u); // the connect classified again is held again
    const std::optional<PolicyInfo> again = controller.nextRequest();
    ASSERT_TRUE(again);
    EXPECT_NE(again->requestId, held->requestId);
}

TEST_F(WfpFlow, AnAnswerWhoseRulesCannotBeKeptDropsTheAbsorbedDatagram) {
    FlowSimulator flow(loaded.engine,
                       {17, {application.address, 5353}, {ipv4(10, 20, 0, 9), 53}, TEST_LISTENER});
    ASSERT_TRUE(flow.connect(bytesOf("first")));
    const std::optional<PolicyInfo> held = controller.nextRequest();
    ASSERT_TRUE(held);
    // No reclassification marks the end for an absorbed datagram. The loop instead waits for the
    // following answer to report that the record is gone.
    const std::vector<IPRangeRule> rules(2);
    // Until an answer reaches the driver and fails there; the record is gone after that one.
    for (uint64_t k = 1; k < 8 && controller.io.lastStatus != STATUS_NOT_FOUND; ++k) {
        KPool::instance().failAllocation(k);
        controller.answer(*held, rules);
        KPool::instance().failAllocation(0);
        // A success would mean that the rules were kept and the datagram was sent on, so no round
        // may succeed.
        ASSERT_NE(controller.io.lastStatus, STATUS_SUCCESS) << k;
    }
    EXPECT_EQ(controller.io.lastStatus, STATUS_NOT_FOUND);
    EXPECT_TRUE(flow.listenerDatagrams.empty());
    EXPECT_EQ(packetBytesLeft(), 0u);
}

} // namespace
