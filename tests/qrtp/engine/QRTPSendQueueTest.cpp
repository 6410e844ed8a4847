// The bounded queue of framed records between the senders and a channel engine's thread.
#include "qrtp/engine/QRTPSendQueue.h"

#include "base/ezo/Ezo.h"
#include "fixtures/fakes/ScriptedIO.h"
#include "platform/net/EventWaker.h"
#include "qrtp/engine/SendGate.h"
#include "qrtp/record/QRTPRecordTypes.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Room = QRTPSendQueue::Room;

// The size checks below add framing to this payload: 8 bytes for a DATA or CLOSE record, 3 for the
// auth challenge.
constexpr int kMaxData = QRTPRecordStream::MAX_CHANNEL_PAYLOAD;

// No engine runs here: each test plays the engine itself by calling take, so the queue drains only
// when the test says so.
class SendQueue : public testing::Test {
protected:
    // Fills the queue with DATA on many channels (each within its own bound) until another record
    // of the largest size finds no room.
    void fill() {
        const Bytes chunk(kMaxData, 'f');
        // The modulo spreads the records over channels 1 to 100 (1 goes to 2, 99 to 100, 100 to
        // 1), so the bound of the whole queue is met before that of one channel. A failed
        // assertion leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        for (uint16_t channel = 1; queue.size() + kMaxData + 8 <= QRTPSendQueue::kBound; ++channel)
            ASSERT_EQ(
                queue.put(chunk.data(), kMaxData, QRTP_RECORD_DATA, channel % 100 + 1, Room::Now, nullptr, 0),
                kMaxData);
    }
    Bytes takeAll() {
        Bytes all(queue.size());
        all.resize(queue.take(all.data(), all.size()));
        return all;
    }

    // Declared before the queue, which is constructed with it: members are initialized in
    // declaration order.
    platform::EventWaker wake;
    QRTPSendQueue queue{wake};
    const Bytes big = Bytes(kMaxData, 'b');
};

TEST_F(SendQueue, RecordsComeOutFramedInTheirOrderAndWakeTheEngineOnce) {
    const Bytes a{1, 2, 3};
    EXPECT_EQ(queue.put(a.data(), 3, QRTP_RECORD_DATA, 7, Room::Wait, nullptr, 1000), 3);
    EXPECT_TRUE(wake.isSignalled());
    wake.clear();
    // The result is the payload length, so 0 is success for an empty record; failures have values
    // of their own.
    EXPECT_EQ(queue.put(nullptr, 0, QRTP_RECORD_PING, 0, Room::Always, nullptr, 0), 0);
    EXPECT_FALSE(wake.isSignalled()); // not empty before: the engine is already on its way
    Bytes expected = qrtpRecordBytes(QRTP_RECORD_DATA, 7, a);
    const Bytes ping = qrtpRecordBytes(QRTP_RECORD_PING, 0, {});
    expected.insert(expected.end(), ping.begin(), ping.end());
    // Taken in pieces of any size.
    Bytes got(expected.size());
    // Five bytes end inside the first record, which is 8 + 3 = 11 bytes framed, so take need not
    // stop at a record's edge.
    ASSERT_EQ(queue.take(got.data(), 5), 5u);
    ASSERT_EQ(queue.take(got.data() + 5, got.size()), got.size() - 5);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(queue.size(), 0u);
}

TEST_F(SendQueue, AtTheBoundSendersWaitThenFailAloneButControlRecordsPass) {
    ASSERT_NO_FATAL_FAILURE(fill());
    const size_t full = queue.size();
    EXPECT_EQ(queue.put(big.data(), kMaxData, QRTP_RECORD_DATA, 1, Room::Now, nullptr, 0),
              QRTPSendQueue::kFailed);
    // Nothing is taken meanwhile, so the wait runs out and ends like the attempt that did not
    // wait.
    EXPECT_EQ(queue.put(big.data(), kMaxData, QRTP_RECORD_DATA, 1, Room::Wait, nullptr, 50),
              QRTPSendQueue::kFailed);
    EXPECT_EQ(queue.size(), full); // nothing of the failed records
    const uint8_t reason = 0;
    EXPECT_EQ(queue.put(&reason, 1, QRTP_RECORD_CLOSE, 1, Room::Always, nullptr, 0), 1);
    // One byte of payload and 8 of framing, added past the point where DATA was refused.
    EXPECT_EQ(queue.size(), full + 9);
}

TEST_F(SendQueue, AWaitingSenderGoesOnOnceTheEngineTakes) {
    ASSERT_NO_FATAL_FAILURE(fill());
    std::future<int> waiting = std::async(std::launch::async, [&] {
        return queue.put(big.data(), kMaxData, QRTP_RECORD_DATA, 2, Room::Wait, nullptr, 60000);
    });
    // Holds in either order: a sender already waiting is let in by this, and one that starts later
    // finds room at once. Either way only its record is left.
    takeAll();
    EXPECT_EQ(waiting.get(), kMaxData);
    EXPECT_EQ(queue.size(), static_cast<size_t>(kMaxData + 8));
}

TEST_F(SendQueue, ABusyChannelKeepsOnlyItsShareQueuedSoThatOtherChannelsInterleave) {
    size_t accepted = 0;
    while (queue.put(big.data(), kMaxData, QRTP_RECORD_DATA, 1, Room::Now, nullptr, 0) == kMaxData)
        accepted += kMaxData + 8;
    EXPECT_EQ(queue.size(), accepted);
    EXPECT_LE(accepted, QRTPSendQueue::kChannelBound);
    // With the check above this pins the stopping point: one more framed record would have passed
    // the channel's bound.
    EXPECT_GT(accepted + kMaxData + 8, QRTPSendQueue::kChannelBound);
    // Another channel's keystroke finds room behind the short run of the busy one.
    const Bytes keystroke(64, 'k');
    EXPECT_EQ(queue.put(keystroke.data(), 64, QRTP_RECORD_DATA, 2, Room::Now, nullptr, 0), 64);

    // The busy channel's sender waits, and goes on once the engine has taken half its share.
    std::future<int> waiting = std::async(std::launch::async, [&] {
        return queue.put(big.data(), kMaxData, QRTP_RECORD_DATA, 1, Room::Wait, nullptr, 60000);
    });
    Bytes out(QRTPSendQueue::kChannelBound);
    // The busy channel's records are at the front, so this leaves exactly half its bound queued,
    // with the keystroke behind. With a bound of 100 and records of 30, 90 are accepted, 40 taken
    // and 50 left.
    queue.take(out.data(), accepted - QRTPSendQueue::kChannelBound / 2);
    EXPECT_EQ(waiting.get(), kMaxData);
}

TEST_F(SendQueue, ARecordLargerThanTheBoundGoesIntoAnEmptyQueue) {
    const Bytes huge(QRTPSendQueue::kBound + 1000, 'h');
    const int length = static_cast<int>(huge.size());
    EXPECT_EQ(queue.put(huge.data(), length, QRTP_RECORD_DATA, 3, Room::Now, nullptr, 0), length);
    // The same record fails now because the queue is no longer empty.
    EXPECT_EQ(queue.put(huge.data(), length, QRTP_RECORD_DATA, 3, Room::Now, nullptr, 0),
              QRTPSendQueue::kFailed);
}

TEST_F(SendQueue, AClosedGateAndARefusingQueueTakeNothing) {
    SendGate gate;
    queue.closeGate(gate);
    const Bytes a{1};
    EXPECT_EQ(queue.put(a.data(), 1, QRTP_RECORD_DATA, 1, Room::Wait, &gate, 1000),
              QRTPSendQueue::kGateClosed);
    gate.open();
    EXPECT_EQ(queue.put(a.data(), 1, QRTP_RECORD_DATA, 1, Room::Wait, &gate, 1000), 1);

    queue.refuse(false);
    EXPECT_EQ(queue.put(a.data(), 1, QRTP_RECORD_DATA, 1, Room::Wait, nullptr, 1000), QRTPSendQueue::kFailed);
    EXPECT_EQ(queue.put(a.data(), 1, QRTP_RECORD_CLOSE, 1, Room::Always, nullptr, 0), 1);
    // The stronger refusal also turns away Room::Always, which still passed under refuse(false).
    queue.refuse(true);
    EXPECT_EQ(queue.put(a.data(), 1, QRTP_RECORD_CLOSE, 1, Room::Always, nullptr, 0), QRTPSendQueue::kFailed);
}

TEST_F(SendQueue, ALongNonDataRecordThrowsAndQueuesNothing) {
    EXPECT_EQ(queue.put(big.data(), kMaxData, QRTP_RECORD_AUTH_CHALLENGE, 0, Room::Wait, nullptr, 0),
              kMaxData);
    // The length limit holds for this type although a far longer DATA record is accepted; the
    // throw must come before any byte is queued.
    EXPECT_THROW(queue.put(big.data(), kMaxData + 1, QRTP_RECORD_AUTH_CHALLENGE, 1, Room::Wait, nullptr, 0),
                 Ezo);
    EXPECT_EQ(queue.size(), static_cast<size_t>(kMaxData + 3)); // the first only
}

} // namespace
