#pragma once

#include "qrtp/record/QRTPIOInterface.h"
#include "qrtp/record/QRTPRecordStream.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
class EventWaker;
}
class SendGate;

// The framed records waiting to be written to one Access Point, in the order they were put: any
// thread puts, the engine thread takes them and writes them. A record is framed whole (a long
// DATA payload as consecutive DATA records) under the queue's lock, so records of different
// senders never interleave.
//
// Bound: kBound bytes of framed records, and kChannelBound of them for one channel, so that a bulk
// transfer keeps only a short run of records ahead of those of the other channels (a keystroke
// then waits behind kChannelBound per busy channel, not behind kBound). A sender that finds no
// room waits (Room::Wait) until half the bound (or half its channel's) is free again, up to its
// time-out; then that one record fails with nothing queued, and the engine stays good (the tunnel
// ends that channel). A channel's bound only slows its sender: any record goes while its channel
// holds nothing queued. Room::Now fails at once instead
// (the engine thread, which alone makes room, never waits). Control records (Room::Always: CLOSE,
// CONNECT, PING, ACK, LOGOFF, SSO, keep-alive) are never refused for lack of room: they are a few
// bytes each and at most a few per channel.
class QRTPSendQueue {
public:
    static constexpr size_t kBound = 1 << 20;
    // Eight full TLS writes: the engine writes one while the sender, woken at half of it, refills.
    static constexpr size_t kChannelBound = 128 * 1024;
    // put() results besides the payload length.
    static constexpr int kFailed = QRTPRecordStream::IO_ERROR; // no room in time, or refused
    static constexpr int kGateClosed = -10;                    // the gate closed: wait and put again

    enum class Room { Wait, Now, Always };

    // wake is signalled when a record arrives in an empty queue, unless the consumer put it.
    explicit QRTPSendQueue(platform::EventWaker& wake);
    QRTPSendQueue(const QRTPSendQueue&) = delete;
    QRTPSendQueue& operator=(const QRTPSendQueue&) = delete;

    // Frames and queues one record on channel (0 bare). With a gate, the record is queued only
    // while the gate is open (kGateClosed otherwise). Returns length, or kFailed; throws the
    // writer's Ezo (nothing is queued then).
    int put(const uint8_t* payload, int length, uint8_t type, uint16_t channel, Room room,
            const SendGate* gate, int timeoutMs);
    // Closes the gate under the queue's lock: once it returns, no gated put is between its check
    // of the gate and its append.
    void closeGate(SendGate& gate);

    // The calling thread takes the records (and takes what it puts itself before it waits).
    void consumeOnThisThread();
    // Moves up to max bytes from the front to out; 0 when empty. Engine thread.
    size_t take(uint8_t* out, size_t max);
    size_t size() const;

    // Refuses Room::Wait and Room::Now from now on and wakes their waiters; with everything also
    // Room::Always.
    void refuse(bool everything);

private:
    // The stream's writes go to the end of the queue; called under the queue's lock.
    class Tail : public QRTPIOInterface {
    public:
        explicit Tail(std::vector<uint8_t>& bytes) : bytes(bytes) {}
        int write(const uint8_t* data, int length) override;
        int read(uint8_t*, int) override { return -1; }

    private:
        std::vector<uint8_t>& bytes;
    };

    size_t held() const { return bytes.size() - head; }
    size_t channelHeld(uint16_t channel) const;
    bool hasRoom(size_t framed, uint16_t channel) const;
    // The front records lose count bytes (taken by the engine); true when a channel's queued
    // bytes fell to half its bound or below.
    bool consume(size_t count);
    static size_t framedSize(int length, uint16_t channel);

    platform::EventWaker& wake;
    mutable std::mutex mutex;
    std::condition_variable room; // bytes were taken, or senders are refused
    std::vector<uint8_t> bytes;   // bytes[head..] are queued
    size_t head = 0;
    // The queued records' channels and framed bytes not yet taken, in order, and the sums by
    // channel.
    std::deque<std::pair<uint16_t, size_t>> records;
    std::unordered_map<uint16_t, size_t> perChannel;
    int waiting = 0;
    bool refuseSenders = false;
    bool refuseAll = false;
    Tail tail{bytes};
    QRTPRecordStream stream{&tail};
};
