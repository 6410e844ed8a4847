// The channel engine fed whole records in any order: channels offered (TCP and UDP) and taken or
// refused, data, alerts, acknowledgements, closes and pings on channels that exist and on ones that
// do not, cookies on channel 0, all arriving in arbitrary pieces. Every callback must name the
// channel of the receiver it reaches, nothing may reach a receiver after its channel ended, the
// engine must end with its channels gone and the cookies it stored must stay within their bound.
#include "FuzzSupport.h"
#include "PooledThreadFactory.h"

#include "base/objects/Reference.h"
#include "base/threads/ThreadFactory.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelConnectionListener.h"
#include "qrtp/engine/QRTPChannelDatagramListener.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/engine/QRTPChannelReceiver.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tls/SSLSocket.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The Access Point's side as bytes in pieces. Once started its descriptor is always readable, so
// the engine asks for the next piece at once. Everything written is taken.
class FuzzedTls : public SSLSocket {
public:
    FuzzedTls(std::deque<Bytes> pieces, bool failAtEnd)
        : pieces(std::move(pieces)), failAtEnd(failAtEnd), descriptor(eventfd(0, EFD_NONBLOCK)) {}
    ~FuzzedTls() override { ::close(descriptor); }

    int connect(const char*, uint16_t) override { return 0; }
    // The engine's last step, whether it read everything or failed on the way.
    int close() override {
        std::lock_guard<std::mutex> guard(mutex);
        closed = true;
        changed.notify_all();
        return 0;
    }
    int send(const void*, int length) override { return length; }
    int recv(void* buffer, int capacity) override {
        std::lock_guard<std::mutex> guard(mutex);
        if (!started)
            return WOULD_BLOCK;
        if (pieces.empty())
            return failAtEnd ? -1 : 0;
        Bytes& piece = pieces.front();
        const int count = std::min(capacity, static_cast<int>(piece.size()));
        std::memcpy(buffer, piece.data(), static_cast<size_t>(count));
        piece.erase(piece.begin(), piece.begin() + count);
        if (piece.empty())
            pieces.pop_front();
        return count;
    }
    bool hasPendingData() override {
        std::lock_guard<std::mutex> guard(mutex);
        return started && !pieces.empty();
    }
    bool isSecure() override { return true; }
    int socket() override { return descriptor; }
    bool setNonBlocking(bool) override { return true; }

    // The records flow from now on.
    void start() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            started = true;
        }
        const uint64_t one = 1;
        FUZZ_CHECK(::write(descriptor, &one, sizeof one) == sizeof one);
    }

    // Waits until the engine has ended its loop: at the end of the bytes or at a fault.
    void waitClosed() {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return closed; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Bytes> pieces;
    bool started = false;
    bool closed = false;
    const bool failAtEnd;
    const int descriptor;
};

// Checks that the engine only ever hands it its own channel, and nothing after the channel's end.
class CheckingReceiver : public QRTPChannelReceiver {
public:
    QRTPChannel* own = nullptr; // the channel it was given to serve

    void receivedQRTPRecord(QRTPChannel* channel, const uint8_t*, int length, uint8_t) override {
        check(channel);
        FUZZ_CHECK(length >= 0);
    }
    void onChannelError(QRTPChannel* channel, const Ezo&) override { check(channel); }
    void onChannelDisconnect(QRTPChannel* channel) override {
        check(channel);
        disconnected = true;
    }

private:
    void check(QRTPChannel* given) {
        FUZZ_CHECK(given != nullptr);
        FUZZ_CHECK(given == own);
        FUZZ_CHECK(!disconnected);
    }
    bool disconnected = false;
};

// Takes or refuses each offer as the input says.
class FuzzedListeners : public QRTPChannelConnectionListener, public QRTPChannelDatagramListener {
public:
    explicit FuzzedListeners(Bytes choices) : choices(std::move(choices)) {}

    void incomingConnection(QRTPChannelEngine* engine, QRTPChannel* channel, uint32_t, uint16_t, uint32_t,
                            uint16_t, const char* resourceId, const char* displayName) override {
        FUZZ_CHECK(resourceId != nullptr && displayName != nullptr);
        if (take())
            engine->connectChannel(channel, &newReceiver(channel));
        else
            engine->refuseChannel(channel, nullptr, true);
    }
    void connectionAck(QRTPChannelEngine*, QRTPChannel* channel) override { FUZZ_CHECK(channel != nullptr); }
    QRTPChannelReceiver* datagramChannelCreated(QRTPChannelEngine*, QRTPChannel* channel, uint32_t, uint16_t,
                                                uint32_t, uint16_t, const char* resourceId,
                                                const char* displayName) override {
        FUZZ_CHECK(channel != nullptr && resourceId != nullptr && displayName != nullptr);
        return take() ? &newReceiver(channel) : nullptr;
    }

    CheckingReceiver& newReceiver(QRTPChannel* channel = nullptr) {
        CheckingReceiver& receiver = *receivers.emplace_back(std::make_unique<CheckingReceiver>());
        receiver.own = channel;
        return receiver;
    }

private:
    bool take() { return choices.empty() || (choices[next++ % choices.size()] & 1) != 0; }

    Bytes choices;
    size_t next = 0;

public:
    // Outlive the engine, as a tunnel's receivers do.
    std::vector<std::unique_ptr<CheckingReceiver>> receivers;
};

void put16(Bytes& out, size_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// One record as the wire carries it: channel 0 bare, any other channel in its envelope.
Bytes wireRecord(uint8_t type, uint16_t channel, const Bytes& payload) {
    Bytes out;
    if (channel != 0) {
        out.push_back(QRTP_RECORD_CHANNEL);
        put16(out, payload.size() + 5);
        put16(out, channel);
    }
    out.push_back(type);
    put16(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

constexpr uint8_t kTypes[] = {QRTP_RECORD_DATA,        QRTP_RECORD_ACK,         QRTP_RECORD_ALERT,
                              QRTP_RECORD_PING,        QRTP_RECORD_CLOSE,       QRTP_RECORD_OPEN_CHANNEL,
                              QRTP_RECORD_COOKIES,     QRTP_RECORD_CONNECT,     QRTP_RECORD_AUTH_REQUEST,
                              QRTP_RECORD_SSO_REQUEST, QRTP_RECORD_DNS_RESPONSE};

// The rest of the input as records on the first few channel ids, each sent in pieces.
std::deque<Bytes> scriptRecords(FuzzedDataProvider& input) {
    Bytes wire;
    while (input.remaining_bytes() > 0 && wire.size() < 65536) {
        const uint8_t type =
            input.ConsumeBool() ? input.PickValueInArray(kTypes) : input.ConsumeIntegral<uint8_t>();
        const uint16_t channel = input.ConsumeIntegralInRange<uint16_t>(0, 8);
        const Bytes payload = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
        const Bytes record = wireRecord(type, channel, payload);
        wire.insert(wire.end(), record.begin(), record.end());
    }
    std::deque<Bytes> pieces;
    for (size_t at = 0, step = 1; at < wire.size(); at += step, step = step * 7 % 97 + 1)
        pieces.emplace_back(wire.begin() + at, wire.begin() + std::min(wire.size(), at + step));
    return pieces;
}

} // namespace

// Each input's engine runs its thread on a worker kept from input to input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setThreadFactory(Reference<zo::soft::IThreadFactory>(new PooledThreadFactory));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int opened = input.ConsumeIntegralInRange<int>(0, 3);
    const bool failAtEnd = input.ConsumeBool();
    FuzzedListeners listeners(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 4)));
    FuzzedTls tls(scriptRecords(input), failAtEnd);

    Reference<QRTPChannelEngine> engine = new QRTPChannelEngine(&tls, "fuzz:443");
    engine->setConnectionListener(&listeners);
    engine->setDatagramListener(&listeners);
    std::vector<QRTPChannel*> channels;
    for (int i = 0; i < opened; ++i) {
        CheckingReceiver& receiver = listeners.newReceiver();
        receiver.own = engine->openChannel(&receiver, __FILE__, __LINE__);
        channels.push_back(receiver.own);
    }
    tls.start();
    tls.waitClosed();
    for (QRTPChannel* channel : channels)
        engine->releaseChannelRef(channel);
    engine->stop();
    FUZZ_CHECK(engine->isBad(false));
    engine.release();
    // The cookies of the Access Point stay within their bound; the next input starts without them.
    FUZZ_CHECK(QRTPTunnel::getCookies("fuzz").size() <= QRTPTunnel::MAX_COOKIE_BYTES_PER_HOST);
    QRTPTunnel::clearCookies();
    return 0;
}
