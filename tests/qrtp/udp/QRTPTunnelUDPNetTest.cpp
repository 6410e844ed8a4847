// test-label: net
// A fixed UDP tunnel against the in-process test Access Point, with a fake clock.
#include "base/net/TrafficCounters.h"
#include "fixtures/tunnels/UdpTunnelTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace udptest;

// Exercises a UDP tunnel with one fixed target, from plain datagrams on its local port to the
// records that the test Access Point sees. Each sending socket gets a flow of its own: it may
// first wait for the user's answer, then sends a connect request, holds datagrams until the ACK,
// and carries them until it is closed, idle too long or the tunnel stops. Tests turn off automatic
// ACKs or set a listener before start(). Time-outs run on a fake clock moved by advance(). To
// prove that something did not happen, many tests send a later datagram and wait for its effect,
// relying on the tunnel reading datagrams in arrival order.
class FixedUdpTunnel : public UdpTunnelToTestAp {
protected:
    void SetUp() override {
        UdpTunnelToTestAp::SetUp();
        makeFixed("dns.example", 5353);
    }

    // The connect request of a fixed tunnel for a sender: kind 5 with the host name, no program.
    Bytes expectedRequest(uint16_t sourcePort) {
        // Must equal the host given to makeFixed(). Its 11 characters make the destination 5, 11
        // and then the name.
        const std::string host = "dns.example";
        Bytes destination{5, static_cast<uint8_t>(host.size())};
        destination.insert(destination.end(), host.begin(), host.end());
        // The source port is the part that differs between senders, so it ties a request to its
        // socket.
        return withStrings(connectHead(5353, destination, sourcePort), {"", "", kUserAgent});
    }
};

TEST_F(FixedUdpTunnel, AnnouncesTheFlowAndCarriesWholeDatagramsBothWays) {
    start();
    UdpPeer program;
    const Bytes first = datagramPattern(9000, 1);
    program.sendTo(tunnel->getLocalPort(), first);
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload, expectedRequest(program.port()));
    EXPECT_EQ(waitData(request->channel, first), std::vector<Bytes>{first});

    const Bytes answer = datagramPattern(9000, 2);
    ASSERT_TRUE(apConnection()->sendRecord(request->channel, testap::record::kData, answer));
    platform::Ipv4Endpoint from;
    EXPECT_EQ(program.receive(&from), answer);
    // A fixed tunnel answers from its listening port, the one the program sent to.
    EXPECT_EQ(portOf(from), tunnel->getLocalPort());

    // The next datagram is counted on an established flow.
    const Bytes second = datagramPattern(100, 3);
    program.sendTo(tunnel->getLocalPort(), second);
    // waitData() gives all the data of the channel so far, so the first datagram is in the list
    // again.
    EXPECT_EQ(waitData(request->channel, second), (std::vector<Bytes>{first, second}));
    // Counted just after the send, which the peers may see first.
    const auto counted = [&](uint64_t sent, uint64_t received) {
        // A fresh total for each try, so that repeated polling cannot add up. The final values are
        // 9000 + 100 = 9100 bytes sent, 9000 received, and one connection for both datagrams.
        TrafficCounters total;
        tunnel->getStatistics(total);
        return total.getBytesSent() == sent && total.getBytesReceived() == received &&
               total.getConnectionCount() == 1;
    };
    EXPECT_TRUE(eventually([&] { return counted(first.size() + second.size(), answer.size()); }));
    EXPECT_EQ(requests.count(), 1u);
}

TEST_F(FixedUdpTunnel, AnAlertOnTheFlowClosesItAndReachesTheUser) {
    start();
    UdpPeer program;
    program.sendTo(tunnel->getLocalPort(), datagramPattern(10, 1));
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    ASSERT_EQ(waitData(request->channel, datagramPattern(10, 1)).size(), 1u);
    apConnection()->sendAlert(request->channel, 5030008, "");
    EXPECT_TRUE(alerts.waitFor(5030008));
    // The test does not close the channel itself, so this close is the tunnel's reaction to the
    // alert.
    EXPECT_TRUE(apConnection()->channels().waitForClientClose(request->channel, kWaitMs));
}

TEST_F(FixedUdpTunnel, DatagramsHeldBeforeTheAckFollowItInArrivalOrder) {
    // Without the automatic ACK the flow stays in its waiting state until the test sends one.
    requests.setAutoAck(false);
    start();
    UdpPeer program;
    UdpPeer other;
    // Different lengths and patterns make a merged, cut or reordered datagram visible in the
    // comparison.
    const std::vector<Bytes> sent{datagramPattern(10, 1), datagramPattern(20, 2), datagramPattern(30, 3),
                                  datagramPattern(40, 4)};
    for (const Bytes& datagram : sent)
        program.sendTo(tunnel->getLocalPort(), datagram);
    // The other sender's request shows the tunnel has read every datagram before it.
    other.sendTo(tunnel->getLocalPort(), datagramPattern(5, 9));
    const auto first = requests.wait(0);
    ASSERT_TRUE(requests.wait(1));
    ASSERT_TRUE(first);
    // The connect request is out, but no data may precede the ACK.
    EXPECT_TRUE(dataOn(first->channel).empty());

    ASSERT_TRUE(apConnection()->sendRecord(first->channel, testap::record::kAck, {17}));
    EXPECT_EQ(waitData(first->channel, sent.back()), sent);
}

TEST_F(FixedUdpTunnel, DatagramsHeldBeforeTheAckAreBounded) {
    requests.setAutoAck(false);
    start();
    UdpPeer program;
    UdpPeer other;
    std::vector<Bytes> sent;
    // Ten more than the tunnel holds for one flow, so the last ten have to be dropped.
    for (size_t i = 0; i < QRTPTunnelUDP::MAX_HELD_DATAGRAMS + 10; ++i) {
        sent.push_back(datagramPattern(8, static_cast<uint8_t>(i)));
        program.sendTo(tunnel->getLocalPort(), sent.back());
    }
    // Its request can appear only after the tunnel has read the whole burst; an earlier ACK would
    // let late datagrams pass instead of being dropped.
    other.sendTo(tunnel->getLocalPort(), datagramPattern(5, 200));
    const auto first = requests.wait(0);
    ASSERT_TRUE(requests.wait(1));
    ASSERT_TRUE(first);
    ASSERT_TRUE(apConnection()->sendRecord(first->channel, testap::record::kAck, {17}));
    std::vector<Bytes> expected(sent.begin(), sent.begin() + QRTPTunnelUDP::MAX_HELD_DATAGRAMS);
    EXPECT_EQ(waitData(first->channel, expected.back()), expected)
        << "the oldest are kept, later ones dropped";
    // The held ones went out at the ACK, so the flow is open: a new datagram passes.
    const Bytes marker = datagramPattern(9, 201);
    program.sendTo(tunnel->getLocalPort(), marker);
    // The marker follows the held ones directly, which also shows that none of the ten dropped
    // datagrams turns up late.
    expected.push_back(marker);
    EXPECT_EQ(waitData(first->channel, marker), expected);
}

TEST_F(FixedUdpTunnel, ADatagramBeyondTheFlowBoundOpensNoFlow) {
    start();
    // The sockets stay open to the end of the test, so each keeps its own port and counts as a
    // separate sender.
    std::vector<std::unique_ptr<UdpPeer>> senders;
    for (size_t i = 0; i < QRTPTunnelUDP::MAX_FLOWS; ++i) {
        senders.push_back(std::make_unique<UdpPeer>());
        senders.back()->sendTo(tunnel->getLocalPort(), datagramPattern(4, 1));
    }
    // Indexes start at 0, so this waits until the last permitted flow has sent its request.
    ASSERT_TRUE(requests.wait(QRTPTunnelUDP::MAX_FLOWS - 1));
    UdpPeer extra;
    extra.sendTo(tunnel->getLocalPort(), datagramPattern(4, 2));
    // A flow that exists still carries: its datagram shows the extra one was read before it.
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    const Bytes marker = datagramPattern(6, 3);
    // The first request belongs to the first sender, so the marker must come out on that channel.
    senders.front()->sendTo(tunnel->getLocalPort(), marker);
    waitData(request->channel, marker);
    EXPECT_EQ(requests.count(), QRTPTunnelUDP::MAX_FLOWS);
    EXPECT_EQ(tunnel->getFlowCount(), QRTPTunnelUDP::MAX_FLOWS);
}

TEST_F(FixedUdpTunnel, DropsADatagramLargerThanOneRecordInsteadOfCuttingIt) {
    start();
    UdpPeer program;
    // One byte over the limit. Had it been cut to fit, it would stand before the second datagram
    // in the channel's data.
    program.sendTo(tunnel->getLocalPort(), datagramPattern(QRTPTunnelUDP::MAX_DATAGRAM + 1, 1));
    const Bytes fits = datagramPattern(QRTPTunnelUDP::MAX_DATAGRAM, 2);
    program.sendTo(tunnel->getLocalPort(), fits);
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    EXPECT_EQ(waitData(request->channel, fits), std::vector<Bytes>{fits});
    EXPECT_EQ(requests.count(), 1u);
}

TEST_F(FixedUdpTunnel, AnEstablishedFlowIsClosedAfterThirtyIdleSeconds) {
    start();
    UdpPeer program;
    program.sendTo(tunnel->getLocalPort(), datagramPattern(10, 1));
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    ASSERT_EQ(waitData(request->channel, datagramPattern(10, 1)).size(), 1u);

    // 30 quiet seconds are not yet too many: the next datagram still goes on the same channel.
    advance(30);
    program.sendTo(tunnel->getLocalPort(), datagramPattern(10, 2));
    EXPECT_EQ(waitData(request->channel, datagramPattern(10, 2)).size(), 2u);
    EXPECT_FALSE(clientClosed(request->channel));

    advance(31);
    EXPECT_TRUE(apConnection()->channels().waitForClientClose(request->channel, kWaitMs));
    // The flow leaves the list after its channel is gone, which can be later than the close seen
    // by the Access Point. The fake clock stands still, so each try wakes the tunnel to look
    // again.
    EXPECT_TRUE(eventually([&] {
        tunnel->wakeUp();
        return tunnel->getFlowCount() == 0;
    }));
}

TEST_F(FixedUdpTunnel, AFlowWaitingForItsAckIsClosedAfterSixtySeconds) {
    requests.setAutoAck(false);
    start();
    UdpPeer waiting;
    UdpPeer second;
    UdpPeer third;
    waiting.sendTo(tunnel->getLocalPort(), datagramPattern(10, 1));
    const auto first = requests.wait(0);
    ASSERT_TRUE(first);

    // The first flow is 59 seconds old and must survive; the second one starts at this moment.
    advance(59);
    // Read after the sweep that the wake-up asked for: its request proves the sweep is over.
    second.sendTo(tunnel->getLocalPort(), datagramPattern(10, 2));
    ASSERT_TRUE(requests.wait(1));
    EXPECT_FALSE(clientClosed(first->channel));

    // The clock is at 61: the first flow is over the limit, while the second is 61 - 59 = 2
    // seconds old.
    advance(2);
    EXPECT_TRUE(apConnection()->channels().waitForClientClose(first->channel, kWaitMs));
    third.sendTo(tunnel->getLocalPort(), datagramPattern(10, 3));
    const auto secondRequest = requests.wait(1);
    // The third request shows that the tunnel has moved on past the sweep, so the check below is
    // not made too early.
    ASSERT_TRUE(requests.wait(2));
    EXPECT_FALSE(clientClosed(secondRequest->channel)) << "only two seconds old";
}

TEST_F(FixedUdpTunnel, AfterTheAccessPointClosesAFlowTheNextDatagramOpensANewOne) {
    start();
    UdpPeer program;
    program.sendTo(tunnel->getLocalPort(), datagramPattern(10, 1));
    const auto first = requests.wait(0);
    ASSERT_TRUE(first);
    ASSERT_EQ(waitData(first->channel, datagramPattern(10, 1)).size(), 1u);

    apConnection()->closeChannel(first->channel);
    // The tunnel has to finish with the old flow first; a datagram sent sooner could still be
    // taken for it.
    ASSERT_TRUE(apConnection()->channels().waitForClientClose(first->channel, kWaitMs));
    program.sendTo(tunnel->getLocalPort(), datagramPattern(10, 2));
    const auto second = requests.wait(1);
    ASSERT_TRUE(second);
    EXPECT_NE(second->channel, first->channel);
    // Same socket, same source port: the new request repeats the first one on another channel.
    EXPECT_EQ(second->payload, expectedRequest(program.port()));
    EXPECT_EQ(waitData(second->channel, datagramPattern(10, 2)), std::vector<Bytes>{datagramPattern(10, 2)});
}

TEST_F(FixedUdpTunnel, WhileTheUserIsAskedLaterDatagramsWaitOnTheSameFlow) {
    // Not released yet, so the first question stays open while the other datagrams arrive.
    GatedAcceptListener user;
    tunnel->setAcceptListener(&user);
    start();
    UdpPeer program;
    UdpPeer other;
    const std::vector<Bytes> sent{datagramPattern(10, 1), datagramPattern(20, 2), datagramPattern(30, 3)};
    for (const Bytes& datagram : sent)
        program.sendTo(tunnel->getLocalPort(), datagram);
    other.sendTo(tunnel->getLocalPort(), datagramPattern(5, 9));
    // Two flows listed: the three datagrams of the first sender share one.
    ASSERT_TRUE(eventually([&] { return tunnel->getFlowCount() == 2; }));
    // Both flows exist, but neither may announce itself before the user has agreed.
    EXPECT_EQ(requests.count(), 0u);

    // One release lets both questions through.
    user.release(true);
    const auto calls = user.waitCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].clientIp, "127.0.0.1");
    EXPECT_EQ(calls[0].clientPort, program.port());
    EXPECT_EQ(calls[0].resource, "dns.example");
    EXPECT_EQ(calls[0].resourcePort, 5353);
    EXPECT_EQ(calls[1].clientPort, other.port());

    const auto first = requests.wait(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, expectedRequest(program.port()));
    // The datagrams that arrived during the question go out too, complete and in order.
    EXPECT_EQ(waitData(first->channel, sent.back()), sent);
    ASSERT_TRUE(requests.wait(1));
    // Four datagrams from two senders led to two questions: one for each flow, not for each
    // datagram.
    EXPECT_EQ(user.recorded().size(), 2u);
}

TEST_F(FixedUdpTunnel, ARefusedFlowSendsNothing) {
    GatedAcceptListener user;
    tunnel->setAcceptListener(&user);
    start();
    UdpPeer program;
    program.sendTo(tunnel->getLocalPort(), datagramPattern(10, 1));
    user.release(false);
    ASSERT_EQ(user.waitCalls(1).size(), 1u);
    // The refused flow goes once its channel is gone; nothing reached the Access Point.
    EXPECT_TRUE(eventually([&] {
        tunnel->wakeUp();
        return tunnel->getFlowCount() == 0;
    }));
    // Checked after the flow is gone, when it can no longer send a request.
    EXPECT_EQ(requests.count(), 0u);
}

TEST_F(FixedUdpTunnel, StoppingWhileTheUserIsAskedEndsTheFlowAndTheAnswerSendsNothing) {
    GatedAcceptListener user;
    tunnel->setAcceptListener(&user);
    start();
    UdpPeer program;
    program.sendTo(tunnel->getLocalPort(), datagramPattern(10, 1));
    // Makes sure that the question is already being asked when stop() is called.
    ASSERT_EQ(user.waitCalls(1).size(), 1u);
    // Must return although the user has not answered.
    tunnel->stop();

    // The question still holds the flow (and the tunnel) until it is answered.
    EXPECT_EQ(tunnel->getFlowCount(), 1u);
    user.release(true);
    // Lets the late answer be processed first; otherwise the checks below could run before it has
    // any effect.
    drainDispatcher();
    // The test's own reference is the one left, so the answered question has given up its hold on
    // the tunnel.
    EXPECT_EQ(tunnel->getRefCount(), 1);
    EXPECT_EQ(requests.count(), 0u);
}

TEST_F(FixedUdpTunnel, AnswersAPingOnTheFlowChannel) {
    start();
    UdpPeer program;
    program.sendTo(tunnel->getLocalPort(), datagramPattern(10, 1));
    const auto request = requests.wait(0);
    ASSERT_TRUE(request);
    // The ping goes to the flow's own channel, so it is the flow that has to answer.
    apConnection()->pingChannel(request->channel);
    EXPECT_TRUE(apConnection()->channels().waitForPingAnswers(request->channel, 1, kWaitMs));
}

TEST_F(FixedUdpTunnel, StopClosesEveryFlowAndReturnsWhenTheirChannelsAreGone) {
    start();
    UdpPeer one;
    UdpPeer two;
    one.sendTo(tunnel->getLocalPort(), datagramPattern(10, 1));
    two.sendTo(tunnel->getLocalPort(), datagramPattern(10, 2));
    const auto first = requests.wait(0);
    const auto second = requests.wait(1);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(waitData(second->channel, datagramPattern(10, 2)).size(), 1u);

    tunnel->stop();
    // Read once without polling, because stop() returns after the flows have gone. A flow with an
    // open question is the exception shown in an earlier test.
    EXPECT_EQ(tunnel->getFlowCount(), 0u);
    EXPECT_TRUE(apConnection()->channels().waitForClientClose(first->channel, kWaitMs));
    EXPECT_TRUE(apConnection()->channels().waitForClientClose(second->channel, kWaitMs));
}

TEST_F(FixedUdpTunnel, APortInUseFallsBackToAFreeOne) {
    // Keeps its port occupied while the tunnel asks for the same one.
    UdpPeer taken;
    Reference<QRTPTunnelUDP> fallback(
        new QRTPTunnelUDP("ap.example", 443, "dns.example", 53, loopbackAddress(), taken.port()));
    // The port is known right after construction, without start(), so the fallback happens in the
    // constructor.
    EXPECT_NE(fallback->getLocalPort(), 0);
    EXPECT_NE(fallback->getLocalPort(), taken.port());
    EXPECT_EQ(fallback->getLocalAddress(), loopbackAddress());
    fallback->stop();
}

TEST_F(FixedUdpTunnel, TheBroadcastAddressIsNoListenAddress) {
    try {
        Reference<QRTPTunnelUDP> refused(
            new QRTPTunnelUDP("ap.example", 443, "dns.example", 53, 0xFFFFFFFF, 0));
        FAIL() << "constructed";
    } catch (const Ezo& error) {
        // The code is compared as well, so an Ezo thrown for another reason does not pass.
        EXPECT_EQ(error.getCode(), 5030013u);
    }
}

} // namespace
