// test-label: net
// The test Access Point's address pool and the flows it opens, driven through a real channel
// engine.
#include "base/threads/Semaphore.h"
#include "fixtures/ap/EngineToTestAp.h"
#include "fixtures/fakes/FakeClock.h"
#include "qrtp/engine/QRTPChannelConnectionListener.h"
#include "qrtp/engine/QRTPChannelDatagramListener.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "testap/services/ApAddressService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using enginetest::Bytes;
using enginetest::Delivery;
using enginetest::kWaitMs;
using testap::ApAddressService;
using FlowState = ApAddressService::FlowState;

// An acquire request for a.b.c.d.
Bytes acquireRequest(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Bytes payload{1, 2, 0};
    payload.insert(payload.end(), 16, 0x5a);
    payload.insert(payload.end(), {4, a, b, c, d, 0, 0, 0});
    payload.insert(payload.end(), 6, 0);
    return payload;
}

// Takes the Access Point's offers: connects TCP ones (or holds them) and serves UDP ones.
class OfferTaker : public QRTPChannelConnectionListener, public QRTPChannelDatagramListener {
public:
    explicit OfferTaker(enginetest::RecordingReceiver& receiver) : receiver(receiver) {}
    // With connect set, the offer is taken up inside the callback itself and its data goes to the
    // shared receiver. Otherwise the channel is only remembered, and the test has to end it.
    void incomingConnection(QRTPChannelEngine* engine, QRTPChannel* channel, uint32_t, uint16_t, uint32_t,
                            uint16_t, const char*, const char*) override {
        if (connect)
            engine->connectChannel(channel, &receiver);
        else
            held = channel;
        // Posted last, so a test that has waited on offered finds held already set.
        offered.post();
    }
    void connectionAck(QRTPChannelEngine*, QRTPChannel*) override { ++acks; }
    // Handing back the receiver is the whole acceptance of a UDP offer; there is no hold option
    // here, and offered is not posted.
    QRTPChannelReceiver* datagramChannelCreated(QRTPChannelEngine*, QRTPChannel*, uint32_t, uint16_t,
                                                uint32_t, uint16_t, const char*, const char*) override {
        return &receiver;
    }

    // A plain bool that the callback reads, so set it before the taker is registered with the
    // engine.
    bool connect = true;
    // Atomic, like acks, because the engine's callbacks write it while the test body reads it.
    std::atomic<QRTPChannel*> held{nullptr};
    std::atomic<int> acks{0};
    Semaphore offered{0};

private:
    enginetest::RecordingReceiver& receiver;
};

class ApAddressServiceNet : public enginetest::EngineToTestAp {
protected:
    // The OfferTaker objects are locals of the test bodies and are gone by now, so the engine has
    // to drop its pointers to them before anything else is torn down. The engine is null when a
    // test ended before it was made.
    void TearDown() override {
        if (engine) {
            engine->setConnectionListener(nullptr);
            engine->setDatagramListener(nullptr);
        }
        EngineToTestAp::TearDown();
        connection.release(); // its end reaches the service
        // Comes after the connection's release, which still reports to the service.
        service.reset();
    }

    // Replaces the fixture's Access Point with one that runs the address service, then connects
    // the engine to it. Tests call it first, because service is null until then. The service must
    // exist before the configuration is filled, since its factory goes into it, and the Access
    // Point must be started before connect().
    void start(ApAddressService::Settings settings = {}) {
        // The old Access Point goes first, so none is running while the service is replaced.
        ap.reset();
        service = std::make_unique<ApAddressService>(settings);
        testap::TestAccessPoint::Config config;
        config.certificateChainFile = server.chainFile;
        config.keyFile = server.keyFile;
        config.services.push_back(service->factory());
        ap = std::make_unique<testap::TestAccessPoint>(config);
        ap->start();
        connect();
    }

    // Sends the request on a new channel; returns what came back on it.
    Delivery acquire(const Bytes& request) {
        // Each call uses a receiver and a channel of its own, so the first delivery on it can only
        // belong to this request.
        enginetest::RecordingReceiver& receiver = newReceiver();
        QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
        // Kept in the order of the calls: channels[0] is the channel of a test's first acquire(),
        // which is how a test names the lease it wants to release.
        channels.push_back(channel);
        EXPECT_EQ(engine->sendQRTPRecord(channel, request.data(), static_cast<int>(request.size()),
                                         QRTP_RECORD_ACQUIRE_IP),
                  static_cast<int>(request.size()));
        const std::vector<Delivery> got = receiver.waitFor(1);
        // When nothing arrives in time, a default Delivery is returned in place of reading got[0]
        // from an empty vector; the caller's checks then judge it.
        return got.empty() ? Delivery{} : got[0];
    }

    std::unique_ptr<ApAddressService> service;
    std::vector<QRTPChannel*> channels;
};

TEST_F(ApAddressServiceNet, PoolHonoursTheRequestedAddressWhileItIsFree) {
    ApAddressService::Settings settings;
    settings.poolSize = 2; // 10.64.0.1 and 10.64.0.2
    start(settings);

    const Delivery first = acquire(acquireRequest(10, 64, 0, 2));
    EXPECT_EQ(first.type, QRTP_RECORD_ACQUIRE_IP_REPLY);
    EXPECT_EQ(first.payload, (Bytes{4, 10, 64, 0, 2}));
    const Delivery second = acquire(acquireRequest(10, 64, 0, 2)); // taken: the next free one
    EXPECT_EQ(second.payload, (Bytes{4, 10, 64, 0, 1}));
    // Both addresses are leased by now, so even a request without a wish ends in an error.
    const Delivery third = acquire(acquireRequest(0, 0, 0, 0));
    EXPECT_EQ(third.kind, Delivery::Error);
    EXPECT_EQ(third.error.getCode(), 5030158u);

    ASSERT_EQ(engine->sendQRTPRecord(channels[0], nullptr, 0, QRTP_RECORD_RELEASE_IP), 0);
    // The test reads no reply to the release, so it waits until the service itself counts one
    // lease before asking for the address again.
    ASSERT_TRUE(service->waitForLeases([](const auto& leases) { return leases.size() == 1; }, kWaitMs));
    const Delivery again = acquire(acquireRequest(10, 64, 0, 2));
    EXPECT_EQ(again.payload, (Bytes{4, 10, 64, 0, 2}));

    const std::vector<ApAddressService::Request> requests = service->requests();
    // The request that found the pool empty is logged too: three before the release and one after
    // it.
    ASSERT_EQ(requests.size(), 4u);
    // The first octet sits in the highest byte: 10 is 0x0A, 64 is 0x40, then 0 and 2.
    EXPECT_EQ(requests[0].requested, 0x0A400002u);
    EXPECT_EQ(requests[2].requested, 0u);
}

TEST_F(ApAddressServiceNet, RefusalsAndMalformedRequestsGetAlerts) {
    start();
    // A code different from the empty pool's 5030158, so the check shows that the scripted refusal
    // was the one sent.
    service->refuseAcquisitions(5030999, "Not today");
    const Delivery refused = acquire(acquireRequest(0, 0, 0, 0));
    EXPECT_EQ(refused.kind, Delivery::Error);
    EXPECT_EQ(refused.error.getCode(), 5030999u);

    service->acceptAcquisitions();
    // Four bytes stop far short of the 33 of a full request, and the alert carries a code of its
    // own.
    const Delivery malformed = acquire(Bytes{1, 2, 0, 4});
    EXPECT_EQ(malformed.kind, Delivery::Error);
    EXPECT_EQ(malformed.error.getCode(), 1032051u);
    // Getting the first address of the pool shows that neither failed request used one up.
    EXPECT_EQ(acquire(acquireRequest(0, 0, 0, 0)).payload, (Bytes{4, 10, 64, 0, 1}));
    EXPECT_EQ(service->leases().size(), 1u);
}

TEST_F(ApAddressServiceNet, EndOfTheConnectionGivesEveryAddressBack) {
    start();
    EXPECT_EQ(acquire(acquireRequest(0, 0, 0, 0)).type, QRTP_RECORD_ACQUIRE_IP_REPLY);
    ASSERT_EQ(service->leases().size(), 1u);
    // No release record is sent; the end of the connection alone has to clear the lease. The
    // service learns of it in its own time, hence the wait.
    connection->abort();
    EXPECT_TRUE(service->waitForLeases([](const auto& leases) { return leases.empty(); }, kWaitMs));
}

TEST_F(ApAddressServiceNet, TcpOfferIsAcknowledgedAfterConnectAndCarriesData) {
    start();
    enginetest::RecordingReceiver& receiver = newReceiver();
    OfferTaker taker(receiver);
    engine->setConnectionListener(&taker);
    // The protocol is left at its default, which reaches the client as a TCP offer through
    // incomingConnection().
    testap::ChannelOffer offer;
    offer.clientPort = 8080;
    const uint16_t channel = service->offer(*connection, offer);

    // The flow becomes Established only through the client's answer, which the taker gives from
    // its callback. The listener therefore has to be registered before the offer is made.
    ASSERT_TRUE(service->waitForFlow(
        connection->id(), channel, [](const auto& flow) { return flow.state == FlowState::Established; },
        kWaitMs));
    ASSERT_TRUE(waitAtAp(channel, QRTP_RECORD_CONNECT));
    ASSERT_TRUE(service->send(*connection, channel, {'h', 'i'}));
    const std::vector<Delivery> got = receiver.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, (Bytes{'h', 'i'}));
    EXPECT_EQ(taker.acks.load(), 1); // ACK [42] came before the data
}

TEST_F(ApAddressServiceNet, UnansweredTcpOfferIsClosedAfterItsTimeOut) {
    ApAddressService::Settings settings;
    // Together with the checks below this fixes the limit: after 59999 ms the offer still stands,
    // at exactly 60000 ms it is over.
    settings.offerTimeoutMs = 60000;
    settings.expiryCheckMs = 600000; // the test looks itself
    start(settings);
    enginetest::RecordingReceiver& receiver = newReceiver();
    OfferTaker taker(receiver);
    taker.connect = false;
    engine->setConnectionListener(&taker);
    testap::ChannelOffer offer;
    const uint16_t channel = service->offer(*connection, offer);
    // The client holds the offer without an answer.
    ASSERT_TRUE(taker.offered.wait(kWaitMs));
    ASSERT_NE(taker.held.load(), nullptr);

    // Time moves from the moment of the offer.
    FakeClock clock(1700000000, service->flow(connection->id(), channel)->offeredAtMs);
    clock.advanceMilliseconds(59999);
    service->expireOffers();
    EXPECT_EQ(service->flow(connection->id(), channel)->state, FlowState::Offered);
    // This reaches the full 60000 ms, so the limit itself already counts as expired.
    clock.advanceMilliseconds(1);
    service->expireOffers();
    EXPECT_EQ(service->flow(connection->id(), channel)->state, FlowState::TimedOut);
    // Timing out does more than change the flow's state: the Access Point has also closed the
    // channel towards the client.
    EXPECT_TRUE(connection->channels().find(channel)->closedByAp);
    // The taker never connected the channel it was given, so the test has to end it itself.
    engine->refuseChannel(taker.held.load(), nullptr, false);
}

TEST_F(ApAddressServiceNet, UdpOfferIsOpenAtOnceAndKeepsDatagramsApart) {
    start();
    enginetest::RecordingReceiver& receiver = newReceiver();
    OfferTaker taker(receiver);
    engine->setDatagramListener(&taker);
    testap::ChannelOffer offer;
    offer.protocol = testap::ChannelOffer::kUdp;
    const uint16_t channel = service->offer(*connection, offer);
    // Read without a wait: a UDP flow needs no answer from the client and is Established as soon
    // as offer() returns.
    EXPECT_EQ(service->flow(connection->id(), channel)->state, FlowState::Established);

    ASSERT_TRUE(service->send(*connection, channel, {1, 2}));
    // The arrival of this datagram also shows that the client has created its channel, so the
    // receiver can name it on the next line.
    ASSERT_EQ(receiver.waitFor(1).size(), 1u);
    QRTPChannel* served = receiver.getChannel();
    ASSERT_NE(served, nullptr);
    const uint8_t one[] = {7};
    const uint8_t two[] = {8, 9};
    ASSERT_EQ(engine->sendQRTPRecord(served, one, 1, QRTP_RECORD_DATA), 1);
    ASSERT_EQ(engine->sendQRTPRecord(served, two, 2, QRTP_RECORD_DATA), 2);
    EXPECT_TRUE(service->waitForFlow(
        connection->id(), channel,
        [](const auto& flow) {
            // Two entries, not one {7, 8, 9}: the bounds of each datagram must survive the way to
            // the service.
            return flow.datagrams == std::vector<Bytes>{{7}, {8, 9}};
        },
        kWaitMs));
    // Closing from the client's side has a state of its own, apart from the TimedOut of an offer
    // that was not answered.
    engine->closeChannel(served);
    EXPECT_TRUE(service->waitForFlow(
        connection->id(), channel, [](const auto& flow) { return flow.state == FlowState::ClosedByClient; },
        kWaitMs));
}

} // namespace
