#pragma once

#include <cstdint>

class QRTPChannelEngine;
class QRTPChannelReceiver;
struct QRTPChannel;

// Takes the Access Point's offers of UDP channels. Called on the engine thread.
class QRTPChannelDatagramListener {
public:
    virtual ~QRTPChannelDatagramListener() = default;

    // The receiver that serves the channel, or null to refuse it.
    virtual QRTPChannelReceiver* datagramChannelCreated(QRTPChannelEngine* engine, QRTPChannel* channel,
                                                        uint32_t clientAddress, uint16_t clientPort,
                                                        uint32_t internalAddress, uint16_t internalPort,
                                                        const char* resourceId, const char* displayName) = 0;
};
