/*
 * Frames records into one byte vector and hands the bytes out in chunks, so a take may end in the
 * middle of a record. put checks for refusal, gate and room, then appends; take copies from the
 * front and lets consume charge those bytes to their records and channels, which is what makes
 * room again. The vector, the record list and the channel sums must change together under the
 * mutex, since both the bounds and the wake-up of waiting senders are worked out from them.
 */
#include "qrtp/engine/QRTPSendQueue.h"

#include "platform/net/EventWaker.h"
#include "qrtp/engine/SendGate.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Consumed bytes are dropped from the front once they are this many and half the vector.
constexpr size_t kCompactAfter = 64 * 1024;

// put compares this with its own queue, so a thread that consumes another queue still signals the
// waker.
thread_local const QRTPSendQueue* consumedHere = nullptr;

} // namespace

void QRTPSendQueue::consumeOnThisThread() {
    consumedHere = this;
}

QRTPSendQueue::QRTPSendQueue(platform::EventWaker& wake) : wake(wake) {}

int QRTPSendQueue::Tail::write(const uint8_t* data, int length) {
    bytes.insert(bytes.end(), data, data + length);
    return length;
}

size_t QRTPSendQueue::framedSize(int length, uint16_t channel) {
    const int max = channel != 0 ? QRTPRecordStream::MAX_CHANNEL_PAYLOAD : QRTPRecordStream::MAX_PAYLOAD;
    const int head = QRTPRecordStream::HEADER_SIZE + (channel != 0 ? QRTPRecordStream::ENVELOPE_SIZE : 0);
    // Rounds up: a payload of max + 1 bytes takes two records and so two heads. An empty payload
    // still takes one.
    const int records = length > 0 ? (length + max - 1) / max : 1;
    return static_cast<size_t>(length > 0 ? length : 0) + static_cast<size_t>(records * head);
}

int QRTPSendQueue::put(const uint8_t* payload, int length, uint8_t type, uint16_t channel, Room want,
                       const SendGate* gate, int timeoutMs) {
    const size_t framed = framedSize(length, channel);
    // Fixed once, so repeated wake-ups without room do not extend the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> guard(mutex);
    for (;;) {
        if (refuseAll || (refuseSenders && want != Room::Always))
            return kFailed;
        // Tested again after each wait, because the gate may close while the sender waits for
        // room.
        if (gate != nullptr && !gate->isOpen())
            return kGateClosed;
        if (want == Room::Always || hasRoom(framed, channel))
            break;
        if (want == Room::Now)
            return kFailed;
        ++waiting;
        const bool roomMade = room.wait_until(guard, deadline) == std::cv_status::no_timeout;
        --waiting;
        // Room or a refusal may arrive just as the time runs out; then the loop goes round once
        // more and decides with all its checks.
        if (!roomMade && !hasRoom(framed, channel) && !refuseAll && !refuseSenders)
            return kFailed;
    }
    const bool wasEmpty = held() == 0;
    const size_t before = bytes.size();
    const int result = stream.writeQRTPRecord(payload, length, type, channel);
    if (bytes.size() > before) {
        // One entry covers the whole put, even when a long payload was framed as several records.
        records.emplace_back(channel, bytes.size() - before);
        perChannel[channel] += bytes.size() - before;
    }
    guard.unlock();
    // The consumer itself takes what it put before it waits again.
    if (wasEmpty && consumedHere != this)
        wake.signal();
    return result;
}

void QRTPSendQueue::closeGate(SendGate& gate) {
    std::lock_guard<std::mutex> guard(mutex);
    gate.close();
}

size_t QRTPSendQueue::take(uint8_t* out, size_t max) {
    std::lock_guard<std::mutex> guard(mutex);
    const size_t count = std::min(max, held());
    if (count == 0)
        return 0;
    std::memcpy(out, bytes.data() + head, count);
    head += count;
    const bool channelRoom = consume(count);
    if (head == bytes.size()) {
        // An idle engine keeps no large buffer.
        if (bytes.capacity() > kCompactAfter)
            std::vector<uint8_t>().swap(bytes);
        bytes.clear();
        head = 0;
    } else if (head >= kCompactAfter && head >= bytes.size() / 2) {
        // At least about half the vector is consumed by now, so the move costs no more than what
        // was dropped: with 100 KiB of 150 KiB taken, 50 KiB move.
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    // Waiting senders are woken once half the bound (or half a channel's) is free, not at every
    // take of a full queue: each then queues many records per wake-up instead of one.
    if (waiting > 0 && (held() <= kBound / 2 || channelRoom))
        room.notify_all();
    return count;
}

size_t QRTPSendQueue::channelHeld(uint16_t channel) const {
    const auto found = perChannel.find(channel);
    return found != perChannel.end() ? found->second : 0;
}

// A record larger than a bound still goes when nothing is queued before it.
bool QRTPSendQueue::hasRoom(size_t framed, uint16_t channel) const {
    if (held() == 0)
        return true;
    const size_t ofChannel = channelHeld(channel);
    // With 100 KiB queued for a channel, 28 KiB more fit its 128 KiB and 30 KiB do not. A channel
    // with nothing queued is held only to kBound.
    return held() + framed <= kBound && (ofChannel == 0 || ofChannel + framed <= kChannelBound);
}

bool QRTPSendQueue::consume(size_t count) {
    bool roomMade = false;
    while (count > 0 && !records.empty()) {
        auto& [channel, left] = records.front();
        // Taking 25 bytes from records of 10 and 30 removes the first and leaves 15 of the second.
        const size_t taken = std::min(count, left);
        const auto sum = perChannel.find(channel);
        // True only when the sum crosses the half, so it is tested before the subtraction: 70 to
        // 54 KiB counts, 60 to 44 KiB does not.
        roomMade = roomMade || (sum->second > kChannelBound / 2 && sum->second - taken <= kChannelBound / 2);
        sum->second -= taken;
        if (sum->second == 0)
            perChannel.erase(sum);
        left -= taken;
        count -= taken;
        if (left == 0)
            records.pop_front();
    }
    return roomMade;
}

size_t QRTPSendQueue::size() const {
    std::lock_guard<std::mutex> guard(mutex);
    return held();
}

void QRTPSendQueue::refuse(bool everything) {
    std::lock_guard<std::mutex> guard(mutex);
    refuseSenders = true;
    // A later refuse(false) does not lift a full refusal. Bytes already queued can still be taken.
    refuseAll = refuseAll || everything;
    room.notify_all();
}
