#pragma once

#include <cstdint>

class QRTPChannelEngine;
class QRTPChannelReceiver;

// One numbered channel of a channel engine. Created and deleted by the engine; every field is
// guarded by the engine lock once the channel is listed. A channel is deleted only when its last
// reference is gone, or with its engine, so whoever holds a reference may still hand it to the
// engine after the engine has closed it.
struct QRTPChannel {
    enum class State : uint8_t {
        Offered,  // opened by the Access Point, not yet in service
        Open,     // records are delivered
        Closing,  // its last reference went: collected, CLOSE sent, receiver told
        Obsolete, // its receiver is gone: collected without telling it
        Closed,   // taken off the list; kept while references remain, nothing is sent for it
    };

    QRTPChannelReceiver* receiver = nullptr;
    int16_t references = 0;
    uint8_t protocol = 0; // of an offered channel: 1 TCP, 2 UDP; 0 for the client's own
    State state = State::Open;
    bool silent = false; // no CLOSE record when it is closed
    const char* creatorFile = nullptr;
    int creatorLine = 0;
    uint16_t id = 0;
    void* owner = nullptr;               // the receiving tunnel's per-connection object
    QRTPChannelEngine* engine = nullptr; // the engine that made it, whose lock guards it

    // Records are delivered to it and it may be given up.
    bool isActive() const { return state == State::Offered || state == State::Open; }
};
