// test-label: net
// The channel engine against the in-process test Access Point, which scripts the other side.
#include "fixtures/ap/EngineToTestAp.h"
#include "fixtures/fakes/FakeClock.h"
#include "qrtp/engine/QRTPChannelConnectionListener.h"
#include "qrtp/engine/QRTPChannelDatagramListener.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace enginetest;

// Tests the channel engine by letting the Access Point's end send it chosen records, well-formed
// or not, and looking at what receivers, listeners and the Access Point's log saw. This listener
// takes TCP offers without connecting them, so a test can decide their fate. Most checks that
// something did not happen rely on roundTrip(): records on one connection keep their order, so
// once a marker has come through, what was sent before it has been handled. Tests about time
// install a FakeClock before the engine exists, advance it and call wakeUp().
class NoTcp : public QRTPChannelConnectionListener {
public:
    void incomingConnection(QRTPChannelEngine*, QRTPChannel* channel, uint32_t, uint16_t, uint32_t, uint16_t,
                            const char*, const char*) override {
        // Runs on the engine's thread while the test reads from its own, hence the atomics; the
        // test reads them after a round trip.
        ++offers;
        offered = channel;
    }
    void connectionAck(QRTPChannelEngine*, QRTPChannel*) override {}
    std::atomic<int> offers{0};
    std::atomic<QRTPChannel*> offered{nullptr};
};

// A well-formed TCP offer.
const Bytes kTcpOffer{1, 0, 80, 0, 81, 4, 10, 0, 0, 1, 10, 0, 0, 2, 'r', 0, 'd', 0};

class ChannelEngine : public EngineToTestAp {
protected:
    // The Access Point offers a TCP channel with id to listener; the channel it got, once the
    // engine has handled the offer (a round trip on marker shows it).
    QRTPChannel* offerTcp(NoTcp& listener, uint16_t id, QRTPChannel* marker, RecordingReceiver& receiver) {
        // Has to come before the offer: without a connection listener the engine refuses a TCP
        // offer.
        engine->setConnectionListener(&listener);
        EXPECT_TRUE(connection->sendRecord(id, QRTP_RECORD_OPEN_CHANNEL, kTcpOffer));
        roundTrip(marker, receiver, static_cast<uint8_t>(id));
        // The count is for the listener's whole life, so each call needs a fresh listener.
        EXPECT_EQ(listener.offers.load(), 1);
        return listener.offered.load();
    }
};

TEST_F(ChannelEngine, ChannelIdsWrapAfter32767SkippingIdsInUse) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Reserved before the first channel is opened, so the count has to step over it: the fourth
    // channel gets 4 and the fifth gets 6.
    engine->reserveChannelId(5);
    // The first channel has a receiver and is not silent: its CLOSE later shows when its id is
    // free again.
    RecordingReceiver& first = newReceiver();
    std::vector<QRTPChannel*> opened{engine->openChannel(&first, __FILE__, __LINE__)};
    // Silent channels without receivers: nothing goes out when they are closed.
    for (int i = 1; i < 32766; ++i)
        opened.push_back(engine->openChannel(nullptr, __FILE__, __LINE__, true));
    ASSERT_EQ(opened[0]->id, 1);
    EXPECT_EQ(opened[3]->id, 4);
    EXPECT_EQ(opened[4]->id, 6);
    // Ids 1 to 32767 without 5 make 32766 channels, so the last one, at index 32765, has the
    // highest id.
    EXPECT_EQ(opened[32765]->id, 32767);
    // Every id is taken (0 is never given out, 5 is reserved).
    try {
        // With no id left the search has to end with an error instead of going round for ever.
        engine->openChannel(nullptr, __FILE__, __LINE__, true);
        ADD_FAILURE() << "an id in use was given out again";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030015u);
    }
    // Once channel 1 is closed its id is free; ids of open channels are skipped.
    engine->releaseChannelRef(opened[0]);
    // Releasing the reference does not close the channel at once; the CLOSE record shows that it
    // has happened.
    ASSERT_TRUE(waitAtAp(1, QRTP_RECORD_CLOSE, Bytes{0}));
    EXPECT_EQ(engine->openChannel(nullptr, __FILE__, __LINE__, true)->id, 1);
    engine->releaseChannelId(5);
    // The search goes on after 1, passes 2, 3 and 4, which are still open, and finds the id just
    // given back.
    EXPECT_EQ(engine->openChannel(nullptr, __FILE__, __LINE__, true)->id, 5);
}

TEST_F(ChannelEngine, PingsAfterTenIdleSecondsButNotWhileOneIsUnanswered) {
    // Installed before connect(), so the engine measures its idle time with this clock from the
    // start.
    FakeClock clock;
    std::atomic<int> pings{0};
    // Taking the ping away from the Access Point's own handling leaves it unanswered.
    ap->script().setHook(9, [&](testap::ApConnection&, uint16_t, const Bytes&) { ++pings; }); // no answer
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);

    // One second short of the ten; the round trip below gives a ping that was wrongly sent time to
    // show in the log.
    clock.advanceSeconds(9);
    engine->wakeUp();
    ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, 1));
    EXPECT_EQ(countAtAp(0, QRTP_RECORD_PING), 0u);

    // The round trip was traffic: ten more idle seconds are needed.
    clock.advanceSeconds(10);
    engine->wakeUp();
    ASSERT_TRUE(waitAtAp(0, QRTP_RECORD_PING));

    // Three times the idle limit, yet no second ping may go out while the first is open.
    clock.advanceSeconds(30);
    engine->wakeUp();
    ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, 2));
    EXPECT_EQ(countAtAp(0, QRTP_RECORD_PING), 1u);
    EXPECT_FALSE(engine->isBad(false)); // an unanswered ping is no failure

    // The answer lets the next idle period ping again.
    ASSERT_TRUE(connection->sendRecord(0, QRTP_RECORD_ACK, {9}));
    // Shows that the ACK has been handled before time moves on. It is traffic too, so the ten
    // seconds start again here.
    ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, 3));
    clock.advanceSeconds(10);
    engine->wakeUp();
    ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, 4));
    EXPECT_EQ(countAtAp(0, QRTP_RECORD_PING), 2u);
    engine->releaseChannelRef(channel);
}

// One malformed or unwanted offer and how the engine has to treat it.
struct OfferCase {
    const char* name;
    Bytes payload;
    // Whether a connection listener is set while this offer arrives.
    bool tcpListener;
    bool closed; // answered with CLOSE(2); otherwise dropped without an answer
};

TEST_F(ChannelEngine, OffersThatCannotBeServedAreRefusedOrDropped) {
    // Offers that can be read but not served are refused with a CLOSE; those whose bytes cannot be
    // read as an offer get no answer, since nothing in them can be relied on.
    const OfferCase cases[] = {
        {"protocol 3", {3, 0, 80, 0, 81, 4, 10, 0, 0, 1, 10, 0, 0, 2, 'r', 0, 'd', 0}, true, true},
        {"UDP without datagram listener",
         {2, 0, 80, 0, 81, 4, 10, 0, 0, 1, 10, 0, 0, 2, 'r', 0, 'd', 0},
         true,
         true},
        {"TCP without connection listener", kTcpOffer, false, true},
        {"ends after the protocol", {1}, true, false},
        {"ends inside the addresses", {1, 0, 80, 0, 81, 4, 10, 0}, true, false},
        {"address length 16", {1, 0, 80, 0, 81, 16, 10, 0, 0, 1, 10, 0, 0, 2, 'r', 0, 'd', 0}, true, false},
        {"empty", {}, true, false},
    };
    ASSERT_NO_FATAL_FAILURE(connect());
    NoTcp listener;
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
    // Raised before use, so the first offer has 0x8001. Ids from 0x8000 up cannot meet the
    // engine's own, which end at 32767.
    uint16_t id = 0x8000;
    for (const OfferCase& offer : cases) {
        SCOPED_TRACE(offer.name);
        engine->setConnectionListener(offer.tcpListener ? &listener : nullptr);
        ++id;
        ASSERT_TRUE(connection->sendRecord(id, QRTP_RECORD_OPEN_CHANNEL, offer.payload));
        // The low byte of the id is the marker, 1 to 7 here, so each round trip waits for a byte
        // of its own.
        ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, static_cast<uint8_t>(id)));
        if (offer.closed) {
            const auto close = waitAtAp(id, QRTP_RECORD_CLOSE);
            ASSERT_TRUE(close);
            EXPECT_EQ(close->record.payload, Bytes{2});
        } else {
            // Meaningful because of the round trip above: a CLOSE for the offer would already be
            // in the log.
            EXPECT_EQ(countAtAp(id, QRTP_RECORD_CLOSE), 0u);
        }
    }
    EXPECT_EQ(listener.offers.load(), 0);
    EXPECT_FALSE(engine->isBad(false));

    // A well-formed TCP offer reaches the listener; refusing it before connecting says nothing.
    engine->setConnectionListener(&listener);
    ASSERT_TRUE(connection->sendRecord(0x8100, QRTP_RECORD_OPEN_CHANNEL, kTcpOffer));
    ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, 0x20));
    ASSERT_EQ(listener.offers.load(), 1);
    // The listener has to give back an offer it does not connect. Given up this way it sends no
    // CLOSE, unlike closeChannel().
    engine->refuseChannel(listener.offered.load(), nullptr, true);
    ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, 0x21));
    EXPECT_EQ(countAtAp(0x8100, QRTP_RECORD_CLOSE), 0u);
    // The listener lives on this test's stack and the engine outlives it, so the pointer is taken
    // back.
    engine->setConnectionListener(nullptr);
    engine->releaseChannelRef(channel);
}

TEST_F(ChannelEngine, AcceptedDatagramOfferIsServed) {
    // Accepts each datagram offer by returning its one receiver, and keeps what it was told about
    // the client.
    struct Udp : QRTPChannelDatagramListener {
        QRTPChannelReceiver* datagramChannelCreated(QRTPChannelEngine*, QRTPChannel*, uint32_t client,
                                                    uint16_t clientPort, uint32_t, uint16_t,
                                                    const char* resource, const char*) override {
            seenAddress = client;
            seenPort = clientPort;
            seenResource = resource;
            return &receiver;
        }
        // Part of the listener, so the channel has to be closed before the listener goes; stop()
        // below sees to that.
        RecordingReceiver receiver;
        uint32_t seenAddress = 0;
        uint16_t seenPort = 0;
        std::string seenResource;
    } listener;
    ASSERT_NO_FATAL_FAILURE(connect());
    engine->setDatagramListener(&listener);
    ASSERT_TRUE(connection->sendRecord(0x8001, QRTP_RECORD_OPEN_CHANNEL,
                                       {2, 0, 53, 0, 54, 4, 10, 1, 2, 3, 10, 0, 0, 2, 'd', 'n', 's', 0, 0}));
    // Sent without waiting for the offer to be handled: the receiver has to be attached before the
    // engine takes the next record.
    ASSERT_TRUE(connection->sendRecord(0x8001, QRTP_RECORD_DATA, {7}));
    const auto got = listener.receiver.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, Bytes{7});
    // Compared byte by byte, so the check does not depend on the byte order of the machine.
    const uint8_t* address = reinterpret_cast<const uint8_t*>(&listener.seenAddress);
    EXPECT_EQ(Bytes(address, address + 4), (Bytes{10, 1, 2, 3})); // network order
    // Unlike the address, the port arrives in host order and compares directly with 53.
    EXPECT_EQ(listener.seenPort, 53);
    EXPECT_EQ(listener.seenResource, "dns");
    EXPECT_EQ(countAtAp(0x8001, QRTP_RECORD_CLOSE), 0u);
    engine->stop(); // closes the channel with CLOSE(0) before the connection
    EXPECT_TRUE(waitAtAp(0x8001, QRTP_RECORD_CLOSE, Bytes{0}));
    engine->setDatagramListener(nullptr);
}

TEST_F(ChannelEngine, AlertsReachTheReceiverParsedWithinTheirRecord) {
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
    // A long record first, so the record buffer holds text beyond the alert's end.
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_DATA, Bytes(200, 'A')));
    // Three bytes, one fewer than come before the text in the next alert. The receiver still hears
    // of it, as an error with a code of its own.
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_ALERT, {0, 0x0f, 0xbf}));
    const std::string text = "1032067 No response query=abc,type=A";
    Bytes alert{0x00, 0x0f, 0xbf, 0xa3};
    alert.insert(alert.end(), text.begin(), text.end()); // no NUL
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_ALERT, alert));
    const auto got = receiver.waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    // Entry 0 is the long DATA record, so the alerts are entries 1 and 2.
    ASSERT_EQ(got[1].kind, Delivery::Error);
    EXPECT_EQ(got[1].error.getCode(), 1032051u);
    ASSERT_EQ(got[2].kind, Delivery::Error);
    EXPECT_EQ(got[2].error.getCode(), 1032067u);
    // The value ends at the comma that starts the next detail.
    EXPECT_STREQ(got[2].error.getDetails().find("query"), "abc");
    EXPECT_STREQ(got[2].error.getDetails().find("type"), "A"); // nothing of the bytes beyond the record
    engine->releaseChannelRef(channel);
}

TEST_F(ChannelEngine, ThrowingReceiverAndEmptyRecordsDoNotStopDelivery) {
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& receiver = newReceiver();
    // The exception comes out of the receiver on the engine's thread, which has to survive it and
    // go on to the next record.
    receiver.throwOnRecord = true;
    QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_DATA, {1}));
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_PING, {}));
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_DATA, {}));
    // Channel 0 belongs to the engine itself, so this ping is not delivered: five records are sent
    // and four arrive.
    ASSERT_TRUE(connection->sendRecord(0, QRTP_RECORD_PING, {}));
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_DATA, {2}));
    const auto got = receiver.waitFor(4);
    ASSERT_EQ(got.size(), 4u);
    // Type 2 is DATA and 9 is PING; empty payloads are delivered as empty, not skipped.
    const std::pair<uint8_t, Bytes> expected[] = {{2, {1}}, {9, {}}, {2, {}}, {2, {2}}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].kind, Delivery::Record);
        EXPECT_EQ(got[i].type, expected[i].first);
        EXPECT_EQ(got[i].payload, expected[i].second);
    }
    EXPECT_FALSE(engine->isBad(false));
    engine->releaseChannelRef(channel);
}

TEST_F(ChannelEngine, CookiesAreStoredAndAMalformedCookieRecordEndsTheEngine) {
    // The cookies are shared by all tunnels of the process, so they are cleared before and after
    // to keep tests apart.
    QRTPTunnel::clearCookies();
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
    // Names and values alternate, each ended by a zero byte; they are read back joined as a=1;
    // b=2.
    ASSERT_TRUE(connection->sendRecord(0, QRTP_RECORD_COOKIES, {'a', 0, '1', 0, 'b', 0, '2', 0}));
    ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, 1));
    EXPECT_EQ(QRTPTunnel::getCookies("localhost"), "a=1; b=2");

    const uint16_t id = channel->id; // the ending engine deletes the channel
    // The value 3 lacks its closing zero byte, which makes the whole record malformed.
    ASSERT_TRUE(connection->sendRecord(0, QRTP_RECORD_COOKIES, {'c', 0, '3'}));
    const auto got = receiver.waitFor(2);
    // The error may already be followed by the disconnect, so there can be more than two. Entry 0
    // is the marker of the round trip.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1].kind, Delivery::Error);
    EXPECT_EQ(got[1].error.getCode(), 1032001u);
    // The ending engine closes its channels, then the connection.
    const auto close = waitAtAp(id, QRTP_RECORD_CLOSE);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->record.payload, Bytes{0});
    EXPECT_TRUE(connection->waitEnded(kWaitMs));
    EXPECT_TRUE(engine->isBad(false));
    // Nothing of the malformed record was stored, and the earlier cookies are untouched.
    EXPECT_EQ(QRTPTunnel::getCookies("localhost"), "a=1; b=2");
    QRTPTunnel::clearCookies();
}

TEST_F(ChannelEngine, LastReferenceClosesTheChannelSilentOnesWithoutClose) {
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& quiet = newReceiver();
    RecordingReceiver& loud = newReceiver();
    RecordingReceiver& marker = newReceiver();
    QRTPChannel* silent = engine->openChannel(&quiet, __FILE__, __LINE__, true);
    QRTPChannel* normal = engine->openChannel(&loud, __FILE__, __LINE__);
    QRTPChannel* keep = engine->openChannel(&marker, __FILE__, __LINE__);
    // Copied now, because the channels may be deleted once their last reference is gone.
    const uint16_t silentId = silent->id, normalId = normal->id;
    // Two references now; the first release must not close the channel, the second must.
    engine->addChannelRef(normal);
    engine->releaseChannelRef(normal); // one reference left
    engine->releaseChannelRef(silent);
    engine->releaseChannelRef(normal);
    ASSERT_EQ(quiet.waitFor(1).size(), 1u);
    ASSERT_EQ(loud.waitFor(1).size(), 1u);
    EXPECT_EQ(quiet.waitFor(1)[0].kind, Delivery::Disconnect);
    EXPECT_EQ(loud.waitFor(1)[0].kind, Delivery::Disconnect);
    // After the disconnect the receiver no longer points at a channel that may be deleted.
    EXPECT_EQ(quiet.getChannel(), nullptr);
    ASSERT_NO_FATAL_FAILURE(roundTrip(keep, marker, 1));
    // Exactly one CLOSE, although the channel was released twice.
    EXPECT_EQ(countAtAp(normalId, QRTP_RECORD_CLOSE), 1u);
    EXPECT_EQ(countAtAp(silentId, QRTP_RECORD_CLOSE), 0u);
    // Records for a closed channel are dropped.
    ASSERT_TRUE(connection->sendRecord(normalId, QRTP_RECORD_DATA, {1}));
    ASSERT_NO_FATAL_FAILURE(roundTrip(keep, marker, 2));
    // Still just the disconnect: the record sent after the close was not delivered.
    EXPECT_EQ(loud.waitFor(1).size(), 1u);
    engine->releaseChannelRef(keep);
}

TEST_F(ChannelEngine, ObsoleteChannelIsClosedWithoutDisconnect) {
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& marker = newReceiver();
    QRTPChannel* keep = engine->openChannel(&marker, __FILE__, __LINE__);
    uint16_t id = 0;
    {
        // Goes out of scope with its channel still open, which leaves the channel without anyone
        // to deliver to.
        RecordingReceiver gone;
        id = engine->openChannel(&gone, __FILE__, __LINE__)->id;
    }
    ASSERT_TRUE(connection->sendRecord(id, QRTP_RECORD_DATA, {1})); // dropped
    // The abandoned channel is collected on the engine's own thread, which is woken to do it now.
    engine->wakeUp();
    EXPECT_TRUE(waitAtAp(id, QRTP_RECORD_CLOSE, Bytes{0}));
    ASSERT_NO_FATAL_FAILURE(roundTrip(keep, marker, 1));
    engine->releaseChannelRef(keep);
}

TEST_F(ChannelEngine, EndOfConnectionFailsNothingAndMarksBad) {
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& receiver = newReceiver();
    engine->openChannel(&receiver, __FILE__, __LINE__);
    connection->close();
    const auto got = receiver.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    // An orderly end by the other side is reported as a disconnect, not as an error.
    EXPECT_EQ(got[0].kind, Delivery::Disconnect);
    EXPECT_TRUE(engine->isBad(false));
    // Its channels are all gone: a new one would never be reported gone, so none is opened.
    RecordingReceiver& late = newReceiver();
    try {
        engine->openChannel(&late, __FILE__, __LINE__);
        ADD_FAILURE() << "a channel was opened on an ended engine";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030027u);
    }
}

TEST_F(ChannelEngine, UnusedEngineRemovesItselfAfter90IdleSeconds) {
    FakeClock clock;
    Reference<FakeTunnel> tunnel(new FakeTunnel);
    // Enters the engine in the shared registry and makes this tunnel its user, unlike the engine
    // connect() makes for the other tests.
    QRTPChannelEngine* registered = tunnel->getChannelEngine("localhost", ap->port(), false);
    ASSERT_NE(registered, nullptr);
    connection = ap->waitForConnection(0, kWaitMs);
    ASSERT_TRUE(connection);
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = registered->openChannel(&receiver, __FILE__, __LINE__);

    // A user keeps it however long it idles.
    clock.advanceSeconds(100);
    registered->wakeUp();
    // Shows the engine alive and is traffic too, so the idle time starts again from zero.
    ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, 1, registered));
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 1);

    // Without users: 89 seconds are not enough.
    tunnel->releaseChannelEngine(registered);
    clock.advanceSeconds(89);
    registered->wakeUp();
    ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, 2, registered));
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 1);

    // 90: it leaves the registry, closes its channel and then the connection.
    const uint16_t id = channel->id;
    // A full 90 seconds, because the round trip after the 89 restarted the count; one second more
    // would not be enough.
    clock.advanceSeconds(90);
    registered->wakeUp();
    EXPECT_TRUE(waitAtAp(id, QRTP_RECORD_CLOSE, Bytes{0}));
    EXPECT_TRUE(connection->waitEnded(kWaitMs));
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 0);
    // Two round trip records came first, so the disconnect is the third and last delivery.
    EXPECT_EQ(receiver.waitFor(3).back().kind, Delivery::Disconnect);
}

TEST_F(ChannelEngine, AnOfferClosedWithoutConnectingIsClosed) {
    ASSERT_NO_FATAL_FAILURE(connect());
    NoTcp listener;
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
    QRTPChannel* offered = offerTcp(listener, 0x8200, channel, receiver);
    ASSERT_NE(offered, nullptr);
    // Collected like any closing channel (and freed: the sanitizer would report a leak).
    engine->closeChannel(offered);
    EXPECT_TRUE(waitAtAp(0x8200, QRTP_RECORD_CLOSE, Bytes{0}));
    ASSERT_NO_FATAL_FAILURE(roundTrip(channel, receiver, 2));
    // One CLOSE and no more, even after another pass of the engine.
    EXPECT_EQ(countAtAp(0x8200, QRTP_RECORD_CLOSE), 1u);
    engine->setConnectionListener(nullptr);
    engine->releaseChannelRef(channel);
}

TEST_F(ChannelEngine, AnOfferCannotBeConnectedOnceTheEngineClosedItsChannels) {
    ASSERT_NO_FATAL_FAILURE(connect());
    NoTcp listener;
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
    QRTPChannel* offered = offerTcp(listener, 0x8300, channel, receiver);
    ASSERT_NE(offered, nullptr);
    connection->close();
    // The receiver's disconnect is the sign that the engine has gone through its channels; before
    // it, connecting the offer could still succeed.
    ASSERT_TRUE(receiver.waitForDisconnect()); // every channel is closed now
    RecordingReceiver& late = newReceiver();
    try {
        // Has to throw instead of attaching the receiver, which would otherwise wait for a
        // disconnect that has already gone by.
        engine->connectChannel(offered, &late);
        ADD_FAILURE() << "an offer was connected on an ended engine: it would never be reported gone";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030027u);
    }
    // The ended engine leaves an offered channel to its listener, so the pointer is still good for
    // this call.
    engine->refuseChannel(offered, nullptr, true); // the listener gives it up
    engine->setConnectionListener(nullptr);
}

// Blocks in its first record until the test lets it go, or until a limit passes.
class SlowReceiver : public QRTPChannelReceiver {
public:
    void receivedQRTPRecord(QRTPChannel*, const uint8_t*, int, uint8_t) override {
        // The wait below gives the mutex up, so the test can see inside and the detacher can set
        // detached while the callback is running.
        std::unique_lock<std::mutex> guard(mutex);
        inside = true;
        changed.notify_all();
        // Nobody may detach this receiver while it runs: a detach that returned shows here.
        changed.wait_for(guard, std::chrono::milliseconds(500), [&] { return detached; });
        // Stays false when detachReceiver() waits as it must: detached is then set after this
        // callback has returned, and the wait runs its full 500 milliseconds.
        detachedWhileInside = detached;
        inside = false;
    }
    void onChannelError(QRTPChannel*, const Ezo&) override {}
    void onChannelDisconnect(QRTPChannel*) override {}

    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool detached = false;
    bool detachedWhileInside = false;
};

TEST_F(ChannelEngine, DetachingAReceiverWaitsForItsRunningCallback) {
    ASSERT_NO_FATAL_FAILURE(connect());
    auto slow = std::make_unique<SlowReceiver>();
    QRTPChannel* channel = engine->openChannel(slow.get(), __FILE__, __LINE__);
    const uint16_t id = channel->id;
    ASSERT_TRUE(connection->sendRecord(id, QRTP_RECORD_DATA, {1}));
    {
        std::unique_lock<std::mutex> guard(slow->mutex);
        // Detaching may begin once the callback is known to be running; earlier there would be
        // nothing to wait for.
        ASSERT_TRUE(
            slow->changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return slow->inside; }));
    }
    // On a thread of its own, as the call blocks until the callback is over.
    std::thread detacher([&] {
        engine->detachReceiver(channel);
        // Reached when detachReceiver() has returned. If that were too early, the callback would
        // wake, see the flag and record it.
        std::lock_guard<std::mutex> guard(slow->mutex);
        slow->detached = true;
        slow->changed.notify_all();
    });
    detacher.join();
    std::lock_guard<std::mutex> guard(slow->mutex);
    EXPECT_FALSE(slow->detachedWhileInside);
    // The callback had ended by the time the detacher was done.
    EXPECT_FALSE(slow->inside);
    slow->setChannel(nullptr); // detached: its destructor has nothing to give back
}

} // namespace
