// test-label: net
// The end of the Access Point's connection while the engine reads nothing: a prompt's closed gate
// or a spent budget's hold. The end fails every channel at once, except that the last records a
// held reader has not taken yet still reach it when the hold lets go.
#include "fixtures/ap/EngineToTestAp.h"
#include "qrtp/engine/ReadHold.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace {

using namespace enginetest;

enum class Pause { Gate, Hold };

struct EndCase {
    const char* name;
    Pause pause;
    bool recordWaiting; // the Access Point sends a record after the pause, before its end
    bool reset;         // abort (no close_notify) rather than close
};

void PrintTo(const EndCase& endCase, std::ostream* out) {
    *out << endCase.name;
}

class PausedEngine : public EngineToTestAp, public testing::WithParamInterface<EndCase> {
protected:
    // Opens a channel whose first record engages the engine's read hold when hold is true.
    QRTPChannel* openChannel(RecordingReceiver& receiver, bool hold) {
        if (hold)
            receiver.onRecord = [this](QRTPChannel*, const uint8_t*, int, uint8_t) {
                std::lock_guard<std::mutex> guard(holdMutex);
                if (!engaged) {
                    engaged = ReadHold::ofThisThread();
                    engaged->engage();
                }
            };
        return engine->openChannel(&receiver, __FILE__, __LINE__);
    }

    void release() {
        std::lock_guard<std::mutex> guard(holdMutex);
        if (engaged)
            engaged->release();
    }

    void endConnection(bool reset) {
        if (reset)
            connection->abort();
        else
            connection->close();
    }

    std::mutex holdMutex;
    std::shared_ptr<ReadHold> engaged;
};

// Nothing opens the gate or lets the hold go: the end alone fails the channel.
TEST_P(PausedEngine, TheEndFailsTheChannelWithTheConnectionsError) {
    const EndCase& endCase = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = openChannel(receiver, endCase.pause == Pause::Hold);
    size_t before = 0;
    if (endCase.pause == Pause::Gate) {
        engine->closeSendGate();
    } else {
        ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_DATA, {1}));
        before = receiver.waitFor(1).size();
        ASSERT_EQ(before, 1u);
    }
    if (endCase.recordWaiting) {
        ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_DATA, {2}));
    }
    endConnection(endCase.reset);
    // Nothing held back is handed out: the error comes next, then the channel's end.
    EXPECT_TRUE(receiver.waitForDisconnect());
    const auto got = receiver.waitFor(before + 2);
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got[before].kind, Delivery::Error);
    EXPECT_EQ(got[before].error.getCode(), qrtp::kConnectionError);
    EXPECT_TRUE(engine->isBad(false));
    release();
    engine->openSendGate();
    engine->releaseChannelRef(channel);
}

INSTANTIATE_TEST_SUITE_P(Ends, PausedEngine,
                         testing::Values(EndCase{"GateClosed", Pause::Gate, false, false},
                                         EndCase{"GateReset", Pause::Gate, false, true},
                                         EndCase{"GateWithARecordWaiting", Pause::Gate, true, false},
                                         EndCase{"HoldReset", Pause::Hold, false, true}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

// What came before the end is still due to the held reader: once the hold lets go it gets every
// record, then the end.
TEST_F(PausedEngine, AHeldReaderGetsTheLastRecordsWhenTheHoldLetsGo) {
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = openChannel(receiver, true);
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_DATA, {1}));
    ASSERT_EQ(receiver.waitFor(1).size(), 1u);
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_DATA, {2}));
    connection->close();
    ASSERT_TRUE(connection->waitEnded(kWaitMs));
    release();
    ASSERT_TRUE(receiver.waitForDisconnect());
    const auto got = receiver.waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].kind, Delivery::Record);
    EXPECT_EQ(got[1].payload, Bytes{2});
    EXPECT_EQ(got[2].kind, Delivery::Disconnect);
    engine->releaseChannelRef(channel);
}

} // namespace
