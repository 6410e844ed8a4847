#pragma once

#include <cstdint>

class QRTPChannelEngine;
struct QRTPChannel;

// Takes the Access Point's offers of TCP channels. Addresses in network order, ports in host
// order. Called on the engine thread.
class QRTPChannelConnectionListener {
public:
    virtual ~QRTPChannelConnectionListener() = default;

    // The listener later connects the channel (QRTPChannelEngine::connectChannel) or refuses it.
    virtual void incomingConnection(QRTPChannelEngine* engine, QRTPChannel* channel, uint32_t clientAddress,
                                    uint16_t clientPort, uint32_t internalAddress, uint16_t internalPort,
                                    const char* resourceId, const char* displayName) = 0;
    // The Access Point acknowledged the channel's connection (ACK [42]).
    virtual void connectionAck(QRTPChannelEngine* engine, QRTPChannel* channel) = 0;
};
