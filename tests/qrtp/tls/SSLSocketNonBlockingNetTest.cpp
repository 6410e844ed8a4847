// test-label: net
// The TLS socket in non-blocking use, as a channel engine's thread drives it, against the
// in-process test Access Point.
#include "fixtures/ap/EngineToTestAp.h"
#include "platform/net/Socket.h"
#include "qrtp/record/QRTPRecordTypes.h"

#include <condition_variable>
#include <mutex>

namespace {

using namespace enginetest;

// Drives a connected TLS socket in non-blocking mode against the test Access Point, once for reads
// and once for writes. Each test connects while the socket still blocks, switches the mode,
// provokes WOULD_BLOCK, then waits for readiness and repeats the call until a whole record has
// passed. The write test shares two flags, guarded by one mutex, with the Access Point's hook,
// which holds back reading until the socket has refused data.
class NonBlockingSocket : public EngineToTestAp {};

TEST_F(NonBlockingSocket, ReadsSayWhenNothingHasArrived) {
    ASSERT_NO_FATAL_FAILURE(connectSocket());
    ASSERT_TRUE(socket->setNonBlocking(true));
    uint8_t buffer[64];
    EXPECT_EQ(socket->recv(buffer, sizeof buffer), SSLSocket::WOULD_BLOCK);
    EXPECT_FALSE(socket->wantsWrite()); // it waits for data

    ASSERT_TRUE(connection->sendRecord(0, QRTP_RECORD_ACK, {9}));
    // On the wire a record is its type, a two-byte length with the high byte first, then the
    // payload: one byte, 9, gives 0, 1, 9.
    const Bytes expected{QRTP_RECORD_ACK, 0, 1, 9};
    Bytes got;
    while (got.size() < expected.size()) {
        uint32_t error = 0;
        ASSERT_EQ(platform::waitReadable(socket->socket(), kWaitMs, nullptr, error),
                  platform::WaitResult::Ready);
        const int n = socket->recv(buffer, sizeof buffer);
        // A readable socket need not yield payload: the bytes may be part of a TLS record or carry
        // none for the application, so both results mean wait again.
        if (n == SSLSocket::WOULD_BLOCK || n == SSLSocket::NO_APPLICATION_DATA)
            continue;
        ASSERT_GT(n, 0);
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(socket->recv(buffer, sizeof buffer), SSLSocket::WOULD_BLOCK);
}

TEST_F(NonBlockingSocket, WritesThatWouldBlockAreRepeatedUntilTaken) {
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false, reading = false;
    // The Access Point stops reading at a FILE_REQUEST until the test lets it go on.
    ap->script().setHook(QRTP_RECORD_FILE_REQUEST, [&](testap::ApConnection&, uint16_t, const Bytes&) {
        std::unique_lock<std::mutex> guard(mutex);
        stalled = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the test can see stalled and later set reading.
        changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return reading; });
    });
    ASSERT_NO_FATAL_FAILURE(connectSocket());
    const Bytes stall{QRTP_RECORD_FILE_REQUEST, 0, 0};
    ASSERT_EQ(socket->send(stall.data(), 3), 3);
    {
        std::unique_lock<std::mutex> guard(mutex);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return stalled; }));
    }
    ASSERT_TRUE(socket->setNonBlocking(true));

    // DATA records on channel 0 of 16000 bytes each, until the socket takes no more.
    Bytes record(16003, 'w');
    record[0] = QRTP_RECORD_DATA;
    // 16000 is 0x3E80, so the length bytes are 0x3E and 0x80.
    record[1] = 16000 >> 8;
    record[2] = 16000 & 0xFF;
    size_t records = 0;
    size_t offset = 0; // into the record being written
    int result = 0;
    // The bound makes a socket that never refuses data fail the assertion below instead of looping
    // forever.
    for (int calls = 0; calls < 100000; ++calls) {
        result = socket->send(record.data() + offset, static_cast<int>(record.size() - offset));
        if (result < 0)
            break;
        ASSERT_GT(result, 0);
        offset += static_cast<size_t>(result);
        if (offset == record.size()) {
            offset = 0;
            ++records;
        }
    }
    ASSERT_EQ(result, SSLSocket::WOULD_BLOCK);
    EXPECT_TRUE(socket->wantsWrite());

    {
        std::lock_guard<std::mutex> guard(mutex);
        reading = true;
        changed.notify_all();
    }
    // The rest of the record goes once the socket takes it again.
    while (offset > 0 || result == SSLSocket::WOULD_BLOCK) {
        uint32_t error = 0;
        ASSERT_EQ(platform::waitWritable(socket->socket(), kWaitMs, nullptr, error),
                  platform::WaitResult::Ready);
        // Offers the refused bytes again from the same offset. With offset 0 the refusal fell
        // between records, and a whole further record is sent.
        result = socket->send(record.data() + offset, static_cast<int>(record.size() - offset));
        if (result == SSLSocket::WOULD_BLOCK)
            continue;
        ASSERT_GT(result, 0);
        offset += static_cast<size_t>(result);
        if (offset == record.size()) {
            offset = 0;
            ++records;
            break;
        }
    }
    // The extra one is the FILE_REQUEST that stalled the reader.
    const auto all = ap->received().waitForRecords(records + 1, kWaitMs);
    ASSERT_EQ(all.size(), records + 1);
    EXPECT_EQ(all.back().record.payload, Bytes(16000, 'w'));
}

} // namespace
