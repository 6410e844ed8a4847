#pragma once

#include <cstdint>

class QRTPChannelEngine;
class QRTPChannelReceiver;

// One numbered channel of a channel engine. Created, listed and deleted by the engine; every
// field is guarded by the engine lock once the channel is listed.
struct QRTPChannel {
    // State values.
    static constexpr uint32_t OFFERED = 0; // opened by the Access Point, not yet in service
    static constexpr uint32_t OPEN = 1;
    static constexpr uint32_t CLOSING = 2;  // its last reference went
    static constexpr uint32_t OBSOLETE = 3; // its receiver is gone

    QRTPChannelReceiver* receiver = nullptr;
    int16_t references = 0;
    uint8_t protocol = 0; // of an offered channel: 1 TCP, 2 UDP; 0 for the client's own
    uint32_t state = OPEN;
    bool silent = false; // no CLOSE record when it is closed
    const char* creatorFile = nullptr;
    int creatorLine = 0;
    uint16_t id = 0;
    void* owner = nullptr;               // the receiving tunnel's per-connection object
    QRTPChannelEngine* engine = nullptr; // the engine that made it, whose lock guards it
};
