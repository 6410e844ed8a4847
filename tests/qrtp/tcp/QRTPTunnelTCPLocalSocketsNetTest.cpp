// test-label: net
// The local side of a fixed TCP tunnel: a program that does not read holds up only its own
// connection, within a bound of time and bytes; how a connection ends reaches its program as an
// end of stream or a reset; a program that leaves before its acknowledgement is reported.
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <optional>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

using namespace tcptunneltest;

constexpr size_t kChunk = kDataChunk;
constexpr size_t kFlood = 6 * 1024 * 1024;

// Heap bytes in use by the whole process.
size_t heapInUse() {
    if (__sanitizer_get_current_allocated_bytes != nullptr)
        return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

class TcpLocalSockets : public TcpTunnelToTestAp {
protected:
    void TearDown() override {
        acceptor.holdAnswers(false);
        TcpTunnelToTestAp::TearDown();
        fakeClock.reset();
    }

    bool closedByTunnel(const SeenRequest& request) {
        const auto channel = request.connection->channels().find(request.channel);
        return channel && channel->closedByClient;
    }

    std::optional<FakeClock> fakeClock;
};

TEST_F(TcpLocalSockets, AProgramThatNeverReadsHoldsUpOnlyItsOwnConnection) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int stuck = connectStuck();
    const SeenRequest flooded = waitForRequest(0);
    flooded.ack();
    const int reader = connectLocal();
    const SeenRequest served = waitForRequest(1);
    served.ack();

    // More than the kernel's buffers of the stuck connection take, less than its bound.
    const Bytes flood = pattern(kFlood, 7);
    sendInChunks(flooded, flood);
    const Bytes transfer = pattern(1024 * 1024, 13);
    sendInChunks(served, transfer);
    EXPECT_TRUE(readExactly(reader, transfer.size()) == transfer);

    // The stuck connection was only waiting: it is still open and loses nothing.
    EXPECT_FALSE(closedByTunnel(flooded));
    EXPECT_TRUE(readExactly(stuck, flood.size()) == flood);
}

TEST_F(TcpLocalSockets,
       AProgramThatKeepsReadingSlowlyKeepsItsConnectionAndOneSilentForTheSendTimeOutIsReset) {
    FakeClock& clock = fakeClock.emplace();
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int stuck = connectStuck();
    const SeenRequest request = waitForRequest(0);
    request.ack();
    sendInChunks(request, pattern(2 * kFlood, 3));
    ASSERT_NO_FATAL_FAILURE(roundTrip(request)); // everything waits in the tunnel now

    // Most of the time-out, then more read than the kernel's buffers hold (so the tunnel wrote
    // meanwhile): a program that takes bytes is not stuck.
    clock.advanceMilliseconds(QRTPTunnelTCP::FIXED_SEND_TIMEOUT_MS - 1000);
    tunnel->wakeUp();
    EXPECT_EQ(readExactly(stuck, kFlood - kChunk).size(), kFlood - kChunk);
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    // What the reads made room for is written before the clock moves on: written later, it would
    // count as the program taking bytes at the later time.
    ASSERT_TRUE(waitUntilTheTunnelCannotWrite(stuck));
    clock.advanceMilliseconds(QRTPTunnelTCP::FIXED_SEND_TIMEOUT_MS - 1000);
    tunnel->wakeUp();
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    EXPECT_FALSE(closedByTunnel(request));

    // Silent for a whole time-out: reset.
    clock.advanceMilliseconds(QRTPTunnelTCP::FIXED_SEND_TIMEOUT_MS);
    tunnel->wakeUp();
    EXPECT_TRUE(waitAtAp(request.channel, QRTP_RECORD_CLOSE, Bytes{1}));
    EXPECT_EQ(howItEnds(stuck), StreamEnd::Reset);
}

TEST_F(TcpLocalSockets, DataBeforeTheAcknowledgementIsBoundedToo) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    sendInChunks(request, Bytes(QRTPTunnelTCP::UNCONNECTED_OUTPUT_LIMIT + kChunk, 0x44));
    EXPECT_TRUE(request.connection->channels().waitForClientClose(request.channel, kWaitMs));
    EXPECT_EQ(howItEnds(local), StreamEnd::Reset);
}

// How the channel ends, and what the local program must see after the data sent before it.
struct ChannelEnd {
    const char* name;
    void (*end)(const SeenRequest& request);
    StreamEnd seen;
};

class TcpChannelEnds : public TcpLocalSockets, public testing::WithParamInterface<ChannelEnd> {};

TEST_P(TcpChannelEnds, ReachTheLocalProgramAsAnEndOfStreamOnlyWhenTheAccessPointClosed) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    request.ack();
    request.data("partial answer");
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    GetParam().end(request);
    size_t read = 0;
    EXPECT_EQ(howItEnds(local, &read), GetParam().seen);
    if (GetParam().seen == StreamEnd::Finished) {
        EXPECT_EQ(read, 14u) << "everything is written before the end of stream";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TcpChannelEnds,
    testing::Values(ChannelEnd{"CloseFromTheAccessPoint",
                               [](const SeenRequest& request) {
                                   request.connection->closeChannel(request.channel);
                               },
                               StreamEnd::Finished},
                    ChannelEnd{"Alert",
                               [](const SeenRequest& request) {
                                   request.connection->sendAlert(request.channel, 5030008,
                                                                 "Could not connect to server");
                               },
                               StreamEnd::Reset},
                    ChannelEnd{"EngineLost", [](const SeenRequest& request) { request.connection->abort(); },
                               StreamEnd::Reset}),
    [](const testing::TestParamInfo<ChannelEnd>& info) { return info.param.name; });

TEST_F(TcpLocalSockets, AProgramThatLeavesBeforeTheAcknowledgementClosesItsChannel) {
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int local = connectLocal();
    const SeenRequest request = waitForRequest(0);
    closeLocal(local);
    EXPECT_TRUE(waitAtAp(request.channel, QRTP_RECORD_CLOSE, Bytes{0}));
}

TEST_F(TcpLocalSockets, AProgramThatLeavesWhileItIsAskedForClosesItsChannel) {
    acceptor.setAnswer(true);
    acceptor.holdAnswers(true);
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080, 0, &acceptor));
    const int local = connectLocal();
    ASSERT_TRUE(acceptor.waitAsked(1));
    closeLocal(local);
    // The channel was never announced: its CLOSE is the first record on it.
    EXPECT_TRUE(ap->received()
                    .waitForRecord(
                        [](const testap::ReceivedRecord& received) {
                            return received.record.type == QRTP_RECORD_CLOSE &&
                                   received.record.payload == Bytes{0};
                        },
                        kWaitMs)
                    .has_value());
}

TEST_F(TcpLocalSockets, IdleConnectionsHoldNoBuffers) {
    constexpr int kConnections = 16;
    constexpr size_t kPerConnectionBound = 32 * 1024;
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const Bytes transfer = pattern(256 * 1024, 5);
    size_t index = 0;
    auto openAndUse = [&] {
        const int local = connectLocal();
        const SeenRequest request = waitForRequest(index++);
        request.ack();
        sendInChunks(request, transfer);
        ASSERT_TRUE(readExactly(local, transfer.size()) == transfer);
        ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    };
    // A first round brings up the engine and whatever grows once per Access Point.
    for (int i = 0; i < kConnections; ++i)
        ASSERT_NO_FATAL_FAILURE(openAndUse());
    const size_t before = heapInUse();
    for (int i = 0; i < kConnections; ++i)
        ASSERT_NO_FATAL_FAILURE(openAndUse());
    const size_t after = heapInUse();
    const size_t grown = after > before ? after - before : 0;
    EXPECT_LT(grown / kConnections, kPerConnectionBound) << grown << " bytes for " << kConnections;
}

} // namespace
