/*
 * Queues a payload on a channel in three steps: pin engine and channel under the caller's lock,
 * send unlocked, then unpin and lock again.
 */
#include "qrtp/engine/HeldChannelSend.h"

#include "base/ezo/Ezo.h"
#include "base/threads/ScopedLock.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <algorithm>

int HeldChannelSend::send(QRTPTunnel& tunnel, QRTPChannelEngine* engine, QRTPChannel* channel,
                          const uint8_t* payload, int length, uint8_t type, ScopedLock& guard,
                          SimpleMutexInterface* lock, Ezo* error, int recordSize) {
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
    // With length 10 and recordSize 4 the records are 4, 4 and 2 bytes.
    const int step = recordSize > 0 ? recordSize : length;
    int sent = 0;
    try {
        // The body runs once even for length 0, so an empty payload still goes out as one record.
        do {
            const int chunk = std::min(step, length - sent);
            const int queued = engine->sendQRTPRecord(channel, payload + sent, chunk, type);
            if (queued != chunk) {
                // Whole records queued earlier still count; a failing first record passes the
                // engine's own result on.
                sent = sent > 0 ? sent : queued;
                break;
            }
            sent += chunk;
        } while (sent < length);
    } catch (const Ezo& failure) {
        sent = sent > 0 ? sent : -1;
        if (error != nullptr)
            *error = failure;
    }
    // Before the engine's user, because the engine deletes its channels when it goes.
    engine->releaseChannelRef(channel);
    try {
        tunnel.releaseChannelEngine(engine);
    } catch (const Ezo&) {
    }
    guard.relock(lock);
    return sent;
}
