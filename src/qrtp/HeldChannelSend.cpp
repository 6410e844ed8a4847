/*
 * Sends one record with the caller's lock released during the send. References to engine and
 * channel are taken before the unlock and given back before the relock. The early returns leave
 * the lock untouched.
 */
#include "qrtp/HeldChannelSend.h"

#include "base/Ezo.h"
#include "base/ScopedLock.h"
#include "qrtp/QRTPChannelEngine.h"
#include "qrtp/QRTPTunnel.h"

int HeldChannelSend::send(QRTPTunnel& tunnel, QRTPChannelEngine* engine, QRTPChannel* channel,
                          const uint8_t* payload, int length, uint8_t type, ScopedLock& guard,
                          SimpleMutexInterface* lock, Ezo* error) {
    if (engine == nullptr || channel == nullptr)
        return -1;
    try {
        tunnel.addChannelEngineRef(engine);
    } catch (const Ezo& failure) {
        if (error != nullptr)
            *error = failure;
        return -1; // the engine is leaving the registry: nothing more goes out on it
    }
    engine->addChannelRef(channel);
    guard.unlock();
    int sent = -1;
    try {
        sent = engine->sendQRTPRecord(channel, payload, length, type);
    } catch (const Ezo& failure) {
        if (error != nullptr)
            *error = failure;
    }
    // Reached after a failed send too; the channel goes first because its release needs the
    // engine.
    engine->releaseChannelRef(channel);
    try {
        // A failure here must neither skip the relock nor change the send's result.
        tunnel.releaseChannelEngine(engine);
    } catch (const Ezo&) {
    }
    guard.relock(lock);
    return sent;
}
