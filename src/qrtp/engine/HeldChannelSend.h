#pragma once

#include <cstdint>

class Ezo;
class QRTPChannelEngine;
class QRTPTunnel;
class ScopedLock;
class SimpleMutexInterface;
struct QRTPChannel;

// Sends one record with the tunnel's lock let go: a sender may wait for room in the engine's
// queue, and the engine thread, which makes that room, takes the same lock in the tunnel's
// callbacks. The channel and a user of its engine are held meanwhile, so neither goes away; the
// lock is held again on return, and whatever it guards may have changed.
class HeldChannelSend {
public:
    // guard holds lock (once). The bytes queued, below length when the record could not be sent
    // (error, when given, gets the Ezo that was thrown). With recordSize above 0 the payload goes
    // as consecutive records of at most that many bytes, all under one hold, stopping at the
    // first that fails.
    static int send(QRTPTunnel& tunnel, QRTPChannelEngine* engine, QRTPChannel* channel,
                    const uint8_t* payload, int length, uint8_t type, ScopedLock& guard,
                    SimpleMutexInterface* lock, Ezo* error = nullptr, int recordSize = 0);
};
