// test-label: net
// How the channel engine moves bytes: records in any pieces, no sender held up by a slow read or
// by a full queue, and no engine thread waiting for the tunnel module lock.
#include "base/threads/ScopedLock.h"
#include "fixtures/ap/EngineToTestAp.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace enginetest;

class EngineIo : public EngineToTestAp {};

// The wire bytes of a DATA record on a channel.
Bytes dataRecord(uint16_t channel, const Bytes& payload) {
    const size_t n = payload.size();
    Bytes out{5,
              static_cast<uint8_t>((n + 5) >> 8),
              static_cast<uint8_t>(n + 5),
              static_cast<uint8_t>(channel >> 8),
              static_cast<uint8_t>(channel),
              QRTP_RECORD_DATA,
              static_cast<uint8_t>(n >> 8),
              static_cast<uint8_t>(n)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A one-shot signal between threads, waited for with a limit.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> guard(mutex);
        opened = true;
        changed.notify_all();
    }
    bool wait(int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
};

TEST_F(EngineIo, TwoRecordsInOneTlsRecordAreBothDelivered) {
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
    Bytes both = dataRecord(channel->id, {1});
    const Bytes second = dataRecord(channel->id, {2, 2});
    both.insert(both.end(), second.begin(), second.end());
    connection->sendBytes(both); // and nothing after it
    const auto got = receiver.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, Bytes{1});
    EXPECT_EQ(got[1].payload, (Bytes{2, 2}));
    engine->releaseChannelRef(channel);
}

TEST_F(EngineIo, ARecordArrivingInTwoHalvesHoldsUpNoSender) {
    ASSERT_NO_FATAL_FAILURE(connect());
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
    const Bytes split = dataRecord(channel->id, Bytes(1000, 'h'));
    // A whole marker record, then the first half of the next one in the same TLS record.
    Bytes first = dataRecord(channel->id, {'m'});
    first.insert(first.end(), split.begin(), split.begin() + 500);
    connection->sendBytes(first);
    ASSERT_EQ(receiver.waitFor(1).size(), 1u); // the engine has read the first half too

    // Another thread's record goes out while the rest of the split one is still to come.
    std::future<int> sent = std::async(std::launch::async, [&] {
        const Bytes data{'s'};
        return engine->sendQRTPRecord(channel, data.data(), 1, QRTP_RECORD_DATA);
    });
    const bool arrived = waitAtAp(channel->id, QRTP_RECORD_DATA, Bytes{'s'}).has_value();
    connection->sendBytes(Bytes(split.begin() + 500, split.end()));
    EXPECT_TRUE(arrived);
    EXPECT_EQ(sent.get(), 1);
    const auto got = receiver.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].payload, Bytes(1000, 'h'));
    engine->releaseChannelRef(channel);
}

TEST_F(EngineIo, SendsOpensAndClosesFromManyThreadsKeepEachChannelsOrder) {
    ASSERT_NO_FATAL_FAILURE(connect());
    constexpr int kThreads = 6;
    constexpr int kRounds = 4;
    constexpr int kRecords = 40;
    RecordingReceiver& marker = newReceiver();
    QRTPChannel* keep = engine->openChannel(&marker, __FILE__, __LINE__);
    std::vector<RecordingReceiver*> receivers;
    for (int t = 0; t < kThreads; ++t)
        receivers.push_back(&newReceiver());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                QRTPChannel* channel = engine->openChannel(receivers[t], __FILE__, __LINE__);
                for (int i = 0; i < kRecords; ++i) {
                    // Who sent it and its place, then filler of a size that varies.
                    Bytes payload(static_cast<size_t>(3 + (t * 977 + i * 131) % 3000),
                                  static_cast<uint8_t>(i));
                    payload[0] = static_cast<uint8_t>(t);
                    payload[1] = static_cast<uint8_t>(round);
                    payload[2] = static_cast<uint8_t>(i);
                    const int length = static_cast<int>(payload.size());
                    if (engine->sendQRTPRecord(channel, payload.data(), length, QRTP_RECORD_DATA) != length)
                        ++failures;
                }
                engine->releaseChannelRef(channel);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_NO_FATAL_FAILURE(roundTrip(keep, marker, 0xEE)); // everything sent before is in the log
    std::vector<std::vector<int>> next(kThreads, std::vector<int>(kRounds, 0));
    for (const testap::ReceivedRecord& received : ap->received().records()) {
        const Bytes& payload = received.record.payload;
        if (received.record.type != QRTP_RECORD_DATA || received.record.channel == keep->id)
            continue;
        ASSERT_GE(payload.size(), 3u);
        ASSERT_LT(payload[0], kThreads);
        ASSERT_LT(payload[1], kRounds);
        int& expected = next[payload[0]][payload[1]];
        EXPECT_EQ(payload[2], expected) << "thread " << int{payload[0]} << " round " << int{payload[1]};
        EXPECT_EQ(payload.size(), static_cast<size_t>(3 + (payload[0] * 977 + payload[2] * 131) % 3000));
        expected = payload[2] + 1;
    }
    for (int t = 0; t < kThreads; ++t)
        for (int round = 0; round < kRounds; ++round)
            EXPECT_EQ(next[t][round], kRecords) << t << " " << round;
    EXPECT_FALSE(engine->isBad(false));
    engine->releaseChannelRef(keep);
}

TEST_F(EngineIo, AFullQueueFailsOneRecordButNeverTheEngineOrItsControlRecords) {
    Latch reading; // the Access Point reads again
    Latch stalled;
    ap->script().setHook(QRTP_RECORD_FILE_REQUEST, [&](testap::ApConnection&, uint16_t, const Bytes&) {
        stalled.open();
        reading.wait();
    });
    ASSERT_NO_FATAL_FAILURE(connect());
    engine->setSendTimeout(300);
    RecordingReceiver& receiver = newReceiver();
    QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
    ASSERT_EQ(engine->sendQRTPRecord(channel, nullptr, 0, QRTP_RECORD_FILE_REQUEST), 0);
    ASSERT_TRUE(stalled.wait());

    // Socket buffers, then the queue fill up; then one record finds no room in time.
    const Bytes chunk(16000, 'q');
    int accepted = 0;
    int result = 0;
    while (accepted < 4000 &&
           (result = engine->sendQRTPRecord(channel, chunk.data(), 16000, QRTP_RECORD_DATA)) == 16000)
        ++accepted;
    EXPECT_LT(result, 16000);
    EXPECT_LT(accepted, 4000);
    EXPECT_FALSE(engine->isBad(false));
    EXPECT_FALSE(engine->isBad(true)); // a ping is a control record: queued all the same

    reading.open();
    const Bytes last{'l'};
    EXPECT_EQ(engine->sendQRTPRecord(channel, last.data(), 1, QRTP_RECORD_DATA), 1);
    ASSERT_TRUE(waitAtAp(channel->id, QRTP_RECORD_DATA, last));
    EXPECT_EQ(countAtAp(channel->id, QRTP_RECORD_DATA), static_cast<size_t>(accepted) + 1);
    EXPECT_EQ(countAtAp(0, QRTP_RECORD_PING), 1u);
    EXPECT_FALSE(engine->isBad(false));
    engine->releaseChannelRef(channel);
}

// Gives its engine user back when its channel ends, as the tunnels do.
class ReleasingReceiver : public RecordingReceiver {
public:
    ReleasingReceiver(QRTPTunnel& tunnel, QRTPChannelEngine* engine) : tunnel(tunnel), engine(engine) {}
    void onChannelDisconnect(QRTPChannel* channel) override {
        tunnel.releaseChannelEngine(engine);
        RecordingReceiver::onChannelDisconnect(channel);
    }

private:
    QRTPTunnel& tunnel;
    QRTPChannelEngine* engine;
};

TEST_F(EngineIo, EngineThreadsGoOnWhileAnotherThreadHoldsTheModuleLock) {
    QRTPTunnel::clearCookies();
    Reference<FakeTunnel> tunnel(new FakeTunnel);
    QRTPChannelEngine* registered = tunnel->getChannelEngine("localhost", ap->port(), false);
    connection = ap->waitForConnection(0, kWaitMs);
    ASSERT_TRUE(connection);
    ReleasingReceiver receiver(*tunnel, registered);
    QRTPChannel* channel = registered->openChannel(&receiver, __FILE__, __LINE__);

    // As a connect to a silent Access Point would: the module lock is held for a long time.
    Latch held, done;
    std::thread holder([&] {
        ScopedLock guard(QRTPTunnel::getModuleLock());
        held.open();
        done.wait();
    });
    ASSERT_TRUE(held.wait());
    ASSERT_TRUE(connection->sendRecord(0, QRTP_RECORD_COOKIES, {'k', 0, 'v', 0}));
    ASSERT_TRUE(connection->sendRecord(channel->id, QRTP_RECORD_DATA, {1}));
    const bool delivered = receiver.waitFor(1).size() == 1;
    const std::string cookies = QRTPTunnel::getCookies("localhost");
    // The channel ends: CLOSE goes out, the receiver hears of it and gives its user back.
    const uint16_t id = channel->id;
    registered->releaseChannelRef(channel);
    const bool closed = waitAtAp(id, QRTP_RECORD_CLOSE, Bytes{0}).has_value();
    const bool disconnected = receiver.waitForDisconnect();
    done.open();
    holder.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(cookies, "k=v");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(disconnected);
    tunnel.release(); // the last tunnel stops the engine before the receiver goes
    QRTPTunnel::clearCookies();
}

} // namespace
