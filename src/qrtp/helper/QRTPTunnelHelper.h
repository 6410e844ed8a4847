#pragma once

#include "base/threads/Semaphore.h"
#include "base/threads/SimpleMutex.h"
#include "platform/net/EventWaker.h"
#include "qrtp/engine/QRTPChannelReceiver.h"
#include "qrtp/tunnel/AuthListener.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The session-level requests to one Access Point that belong to no application connection: the
// logoff, single-sign-on answers and, while DNS or WINS forwarding is on, a keep-alive channel.
// That channel holds a user of the Access Point's engine so it is never dropped for idleness, and
// the thread pings the engine every 3 s so that a dead connection is replaced at once. It listens
// on no local socket and carries no traffic. Its owner calls stop() before releasing it.
class QRTPTunnelHelper : public QRTPTunnel, public QRTPChannelReceiver {
public:
    // Bits of the flag word.
    static constexpr uint32_t SESSION_HELPER_STOP = 0x01;
    static constexpr uint32_t SESSION_HELPER_KEEP_ALIVE = 0x02; // ping, and reopen after a loss
    static constexpr uint32_t SESSION_HELPER_CLEANUP = 0x04;    // a lost channel's disconnect to consume
    static constexpr uint32_t SESSION_HELPER_START_KEEP_ALIVE = 0x08; // open the channel on the next pass
    static constexpr uint32_t SESSION_HELPER_STARTED = 0x20;

    // The longest time between two passes of the thread (and so between two pings).
    static constexpr int64_t PASS_INTERVAL_MS = 3000;
    static constexpr int SSO_RESPONSE_CAPACITY = 256;

    // The keep-alive channel and the engine user it holds; both null while there is none. The
    // channel's owner pointer points here.
    struct KeepAliveContext {
        QRTPChannelEngine* engine = nullptr;
        QRTPChannel* channel = nullptr;
        bool closing = false; // its close was asked for; the disconnect is still to come
        Semaphore disconnected{0};
    };

    // Connects nothing; the owner sets the listeners before start().
    QRTPTunnelHelper(const char* serverHost, uint16_t serverPort, const uint8_t executableDigest[16]);
    ~QRTPTunnelHelper() override;

    // False when the thread was started before (or cannot be started).
    bool start();
    // Ends the thread; returns once the keep-alive channel is gone. Safe without start().
    void stop() override;
    void run() override;
    void getStatistics(TrafficCounters&) override {}
    uint32_t getLocalAddress() override { return 0; }
    uint16_t getLocalPort() override { return 0; }

    // The flag word AND mask.
    uint32_t testFlags(uint32_t mask);
    // Sets the bits and wakes the thread.
    void setFlags(uint32_t mask);
    // Clears the bits without waking the thread.
    void clearFlags(uint32_t mask);

    // 1: keep a channel open and ping; anything else: stop pinging and reopening (an open channel
    // stays until the thread ends).
    void setKeepAlive(int on);
    // LOGOFF on the Access Point's live engine; nothing at all when there is none.
    void logoff();
    // Names and values in list order as SSO_RESPONSE on channel 0 of a live engine (nothing when
    // there is none). False when they do not fit in 256 bytes or the send failed.
    bool sendSSOResponse(const std::vector<SSOField>& fields);

    void receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type) override;
    void onChannelError(QRTPChannel* channel, const Ezo& error) override;
    void onChannelDisconnect(QRTPChannel* channel) override;

    const std::string& getServerHost() const { return serverHost; }
    uint16_t getServerPort() const { return serverPort; }
    const std::array<uint8_t, 16>& getExecutableDigest() const { return executableDigest; }

    // How long, in real milliseconds, the thread waits before it reads the clock again while
    // nothing wakes it (default: the pass interval). Tests that move an injected clock shorten it.
    void setClockPollInterval(int milliseconds) { clockPollMs.store(milliseconds); }
    // How many waits the thread has begun. A test that moved the clock waits for two more: the
    // thread has then acted on the new time and on every earlier wake-up.
    uint64_t getWaitsBegun() const { return waitsBegun.load(); }

private:
    // Under mutex. True when a channel is open (already, or now).
    bool startKeepAlive();
    // Under mutex.
    void pingKeepAlive();
    // Under mutex: asks the engine to close the keep-alive channel, once.
    void closeKeepAlive();
    // Closes the keep-alive channel and waits until the engine reported its disconnect.
    void closeKeepAliveAndWait();
    // Returns when woken, or when a pass interval has gone by since lastPass.
    void waitForPass(int64_t lastPass);
    // Calls send with a live engine of the Access Point (pinged first when ping), and gives the
    // engine back even when send throws; false when there was none.
    template <class Send> bool withLiveEngine(bool ping, Send send);

    const std::string serverHost;
    const uint16_t serverPort;
    std::array<uint8_t, 16> executableDigest{};

    SimpleMutex mutex;
    uint32_t flags = 0;         // guarded by mutex
    KeepAliveContext keepAlive; // guarded by mutex
    platform::EventWaker wakeEvent;

    std::atomic<int> clockPollMs{static_cast<int>(PASS_INTERVAL_MS)};
    std::atomic<uint64_t> waitsBegun{0};
};
