/*
 * Runs a session's helper thread and sends requests over the engine that already serves its Access
 * Point. Other threads steer the helper through flag bits guarded by the mutex, and setting a bit
 * also signals the wake event. Engines are borrowed: each one found has to be released again. The
 * keep-alive channel ends in two steps, a close request first and then the disconnect callback,
 * which gives up the channel's id and engine and may ask for a new channel.
 */
#include "qrtp/helper/QRTPTunnelHelper.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/files/SecureWipe.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/record/QRTPWriter.h"

#include <algorithm>

namespace {

// The engine went bad while it sent: the connection is gone.

} // namespace

QRTPTunnelHelper::QRTPTunnelHelper(const char* serverHost, uint16_t serverPort,
                                   const uint8_t executableDigest[16])
    : serverHost(serverHost != nullptr ? serverHost : ""), serverPort(serverPort) {
    // A non-null digest must point to at least 16 readable bytes; a null one leaves the member as
    // it was initialised.
    if (executableDigest != nullptr)
        std::copy(executableDigest, executableDigest + 16, this->executableDigest.begin());
}

QRTPTunnelHelper::~QRTPTunnelHelper() = default;

uint32_t QRTPTunnelHelper::testFlags(uint32_t mask) {
    ScopedLock guard(&mutex);
    return flags & mask;
}

void QRTPTunnelHelper::setFlags(uint32_t mask) {
    ScopedLock guard(&mutex);
    flags |= mask;
    // Signalled after the bits are set and still under the mutex, so a thread that wakes and takes
    // the mutex sees the new flags.
    wakeEvent.signal();
}

void QRTPTunnelHelper::clearFlags(uint32_t mask) {
    ScopedLock guard(&mutex);
    flags &= ~mask;
}

bool QRTPTunnelHelper::start() {
    // Tested and set in one hold, so two callers never start two threads.
    {
        ScopedLock guard(&mutex);
        if ((flags & SESSION_HELPER_STARTED) != 0)
            return false;
        flags |= SESSION_HELPER_STARTED;
        wakeEvent.signal();
    }
    if (Thread::start())
        return true;
    // Takes the mark back when no thread came up; otherwise later start() calls would return false
    // for good.
    clearFlags(SESSION_HELPER_STARTED);
    return false;
}

void QRTPTunnelHelper::stop() {
    // The flag and its wake-up must come before the join, which waits for the thread to end.
    setFlags(SESSION_HELPER_STOP);
    join();
}

void QRTPTunnelHelper::setKeepAlive(int on) {
    ScopedLock guard(&mutex);
    // Only the value 1 turns keep-alive on. Turning it off closes no channel here, but keeps
    // onChannelDisconnect() from asking for another. The mutex is taken again inside the called
    // method, so it must admit its current holder.
    if (on == 1)
        setFlags(SESSION_HELPER_KEEP_ALIVE | SESSION_HELPER_START_KEEP_ALIVE);
    else
        clearFlags(SESSION_HELPER_KEEP_ALIVE);
}

template <class Send> bool QRTPTunnelHelper::withLiveEngine(bool ping, Send send) {
    // Never connects: a request for a session that is already gone goes nowhere.
    QRTPChannelEngine* engine = findChannelEngine(serverHost, serverPort, ping);
    // Without an engine, send is not called and there is no reference to give back.
    if (engine == nullptr)
        return false;
    try {
        send(engine);
    } catch (...) {
        // The reference taken by the lookup is returned on this path too, before the caller sees
        // the error.
        releaseChannelEngine(engine);
        throw;
    }
    releaseChannelEngine(engine);
    return true;
}

void QRTPTunnelHelper::logoff() {
    try {
        // The result is ignored, since without a live engine there is no session to log off.
        withLiveEngine(false, [](QRTPChannelEngine* engine) { engine->sendLogoffRequest(); });
    } catch (const Ezo& error) {
        LOG_WARNING("Could not send logoff request to access point %s:%d, (%d)", serverHost.c_str(),
                    static_cast<int>(serverPort), static_cast<int>(error.getCode()));
    }
}

bool QRTPTunnelHelper::sendSSOResponse(const std::vector<SSOField>& fields) {
    uint8_t buffer[SSO_RESPONSE_CAPACITY];
    bool sent = true;
    try {
        QRTPWriter writer(buffer, sizeof buffer);
        // Fields go out as name and value in turn, in the order of the vector.
        for (const SSOField& field : fields) {
            writer.writeString(field.name, true);
            writer.writeString(field.value, true);
        }
        withLiveEngine(true, [&](QRTPChannelEngine* engine) {
            engine->sendSSOResponse(buffer, static_cast<int>(writer.getLength()));
            // The engine keeps a failed write to itself; it is bad afterwards.
            if (engine->isBad(false))
                throw Ezo(qrtp::kConnectionError);
        });
    } catch (const Ezo& error) {
        LOG_WARNING("Could not send the SSO Credentials to the server: %s:%d, (%d)", serverHost.c_str(),
                    static_cast<int>(serverPort), static_cast<int>(error.getCode()));
        sent = false;
    }
    // Placed after the catch, so the credentials are wiped from the stack after a caught Ezo as
    // well as after a normal send.
    platform::secureWipe(buffer, sizeof buffer);
    return sent;
}

void QRTPTunnelHelper::receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length,
                                          uint8_t type) {
    QRTPChannelEngine* engine = channel->engine;
    switch (type) {
    case QRTP_RECORD_AUTH_REQUEST:
    case QRTP_RECORD_AUTH_CHALLENGE:
    case QRTP_RECORD_SSO_REQUEST:
    case QRTP_RECORD_AUTH_45:
        postAuthMessage(type, engine, channel, payload, length);
        break;
    case QRTP_RECORD_ACK:
    case QRTP_RECORD_ACQUIRE_IP_REPLY:
        break;
    case QRTP_RECORD_CLOSE: {
        // Comparing and closing happen in one hold, so the keep-alive channel cannot be replaced
        // in between. A close of some other channel is ignored here.
        ScopedLock guard(&mutex);
        if (channel == keepAlive.channel)
            closeKeepAlive();
        break;
    }
    case QRTP_RECORD_PING: {
        static const uint8_t kPing = QRTP_RECORD_PING;
        // A ping is answered with an ACK record whose single payload byte is the ping's own type.
        engine->sendQRTPRecord(channel, &kPing, 1, QRTP_RECORD_ACK);
        break;
    }
    default:
        LOG_WARNING("Unhandled QRTP Record, type: %02x", static_cast<unsigned>(type));
        break;
    }
}

void QRTPTunnelHelper::onChannelError(QRTPChannel* channel, const Ezo&) {
    ScopedLock guard(&mutex);
    // This only requests the close; the keep-alive fields are cleared later, in
    // onChannelDisconnect().
    if (channel == keepAlive.channel)
        closeKeepAlive();
}

void QRTPTunnelHelper::onChannelDisconnect(QRTPChannel* channel) {
    ScopedLock guard(&mutex);
    if (channel != keepAlive.channel)
        return;
    // Copied first because the field is cleared below, while the engine is still needed to release
    // the id and then the reference.
    QRTPChannelEngine* engine = keepAlive.engine;
    // The id was kept from other channels only while this one lived.
    engine->releaseChannelId(channel->id);
    keepAlive.engine = nullptr;
    keepAlive.channel = nullptr;
    keepAlive.closing = false;
    try {
        // An Ezo is swallowed so that the post, the flags and the wake-up below still happen.
        releaseChannelEngine(engine);
    } catch (const Ezo&) {
    }
    keepAlive.disconnected.post();
    // Keep-alive is still wanted, so the helper thread is asked to clean up and open a new
    // channel. The flags are set directly because the mutex is already held.
    if ((flags & SESSION_HELPER_KEEP_ALIVE) != 0)
        flags |= SESSION_HELPER_CLEANUP | SESSION_HELPER_START_KEEP_ALIVE;
    wakeEvent.signal();
}

void QRTPTunnelHelper::closeKeepAlive() {
    // The callers hold the mutex, which makes this test and the mark below one step. If a close
    // record and a channel error both arrive, only the first reaches closeChannel().
    if (keepAlive.channel == nullptr || keepAlive.closing)
        return;
    // Once only: a second release would take a reference that an authentication message holds.
    keepAlive.closing = true;
    keepAlive.engine->closeChannel(keepAlive.channel);
}
