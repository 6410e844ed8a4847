#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/system/Clock.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/record/QRTPRecordTypes.h"

#include <algorithm>

namespace {

// The engine reports every disconnect; this only bounds each wait for it.
constexpr int64_t kDisconnectRecheckMs = 1000;

int64_t helperNowMs() {
    return platform::Clock::current().monotonicMilliseconds();
}

} // namespace

void QRTPTunnelHelper::run() {
    setName("QRTPTunnelHelper");
    int64_t lastPass = helperNowMs();
    for (;;) {
        waitForPass(lastPass);
        lastPass = helperNowMs();
        if (testFlags(SESSION_HELPER_STOP) != 0)
            break;
        if (testFlags(SESSION_HELPER_CLEANUP) != 0) {
            LOG_DEBUG("Cleaning up Keep Alive Context");
            // The disconnect was posted before the flag was set: this never waits.
            keepAlive.disconnected.wait(0);
            clearFlags(SESSION_HELPER_CLEANUP);
        }
        if (testFlags(SESSION_HELPER_START_KEEP_ALIVE) != 0) {
            LOG_DEBUG("Starting Keep Alive Channel");
            // One hold: a disconnect reported meanwhile must not lose its request to reopen.
            ScopedLock guard(&mutex);
            if (startKeepAlive())
                flags &= ~SESSION_HELPER_START_KEEP_ALIVE;
        }
        if (testFlags(SESSION_HELPER_KEEP_ALIVE) != 0) {
            ScopedLock guard(&mutex);
            pingKeepAlive();
        }
    }
    LOG_DEBUG("Stopping Tunnel Helper Thread");
    clearFlags(SESSION_HELPER_KEEP_ALIVE);
    closeKeepAliveAndWait();
    clearFlags(SESSION_HELPER_STARTED);
}

void QRTPTunnelHelper::waitForPass(int64_t lastPass) {
    for (;;) {
        const int64_t remaining = PASS_INTERVAL_MS - (helperNowMs() - lastPass);
        if (remaining <= 0)
            return;
        waitsBegun.fetch_add(1);
        if (wakeEvent.wait(std::min<int64_t>(remaining, clockPollMs.load()))) {
            wakeEvent.clear(); // before the flags are read: a later signal is not lost
            return;
        }
    }
}

bool QRTPTunnelHelper::startKeepAlive() {
    if (keepAlive.channel != nullptr)
        return !keepAlive.closing; // a closing one is replaced after its disconnect
    try {
        QRTPChannelEngine* engine = getChannelEngine(serverHost, serverPort, true);
        QRTPChannel* channel = nullptr;
        try {
            channel = engine->openChannel(this, __FILE__, __LINE__);
        } catch (...) {
            releaseChannelEngine(engine);
            throw;
        }
        if (engine->isBad(false)) {
            // Its thread may have closed its channels already and would never report this one.
            engine->detachReceiver(channel);
            releaseChannelEngine(engine);
            return false;
        }
        // Listed before the engine went bad: its disconnect comes, and gives the engine back.
        keepAlive.engine = engine;
        keepAlive.channel = channel;
        keepAlive.closing = false;
        channel->owner = &keepAlive;
        engine->reserveChannelId(channel->id);
        bool sent = false;
        try {
            sent = engine->sendQRTPRecord(channel, nullptr, 0, QRTP_RECORD_KEEP_ALIVE) >= 0;
        } catch (const Ezo&) {
        }
        if (!sent) {
            closeKeepAlive();
            return false;
        }
        LOG_DEBUG("Started Keep Alive Channel");
        return true;
    } catch (const Ezo& error) {
        LOG_DEBUG("Keep Alive Channel not started (%d)", static_cast<int>(error.getCode()));
        return false;
    }
}

void QRTPTunnelHelper::pingKeepAlive() {
    if (keepAlive.engine != nullptr && !keepAlive.closing && keepAlive.engine->isBad(true))
        closeKeepAlive(); // its disconnect schedules a new one
}

void QRTPTunnelHelper::closeKeepAliveAndWait() {
    ScopedLock guard(&mutex);
    closeKeepAlive();
    // The engine thread needs the mutex to report the disconnect.
    while (keepAlive.channel != nullptr) {
        guard.unlock();
        keepAlive.disconnected.wait(kDisconnectRecheckMs);
        guard.relock(&mutex);
    }
}
