#pragma once

#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"

#include <cstdint>
#include <string>

class QRTPChannelEngine;
class QRTPTunnelReversed;
struct QRTPChannel;

// A TCP channel the Access Point offered, carried to the dispatcher so that asking the user never
// holds up the engine thread. Holds one engine user reference while it waits.
class ReversedConnectMessage : public MultiReferencedObject {
public:
    // Throws Ezo 5030154 when the engine is no longer registered.
    ReversedConnectMessage(QRTPTunnelReversed* tunnel, QRTPChannelEngine* engine, QRTPChannel* channel,
                           uint32_t clientAddress, uint16_t clientPort, uint32_t internalAddress,
                           uint16_t internalPort, const char* resourceId, const char* displayName);
    ~ReversedConnectMessage() override;

    // The dispatcher's handler: asks the AcceptListener, then connects or refuses the channel.
    static void handle(Reference<MultiReferencedObject>* message);

private:
    Reference<QRTPTunnelReversed> tunnel;
    QRTPChannelEngine* const engine;
    QRTPChannel* const channel;
    const uint32_t clientAddress; // the acquired address when the offer came
    const uint16_t clientPort;
    const uint32_t internalAddress;
    const uint16_t internalPort;
    const std::string resourceId;
    const std::string displayName;
};
