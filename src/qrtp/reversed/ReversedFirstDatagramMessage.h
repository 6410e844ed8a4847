#pragma once

#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"

#include <cstdint>
#include <string>

class QRTPChannelEngine;
class QRTPTunnelReversed;
struct QRTPChannel;

// The first datagram of a UDP flow the Access Point opened, carried to the dispatcher, where the
// flow is let through when the client itself started it recently or the user accepts it. Holds
// one engine user reference and one channel reference while it waits.
class ReversedFirstDatagramMessage : public MultiReferencedObject {
public:
    struct Flow {
        uint32_t clientAddress = 0; // network order
        uint16_t clientPort = 0;
        uint32_t internalAddress = 0; // network order
        uint16_t internalPort = 0;
        std::string displayName;
    };

    // Throws Ezo 5030154 when the engine is no longer registered.
    ReversedFirstDatagramMessage(QRTPTunnelReversed* tunnel, QRTPChannelEngine* engine, QRTPChannel* channel,
                                 const Flow& flow);
    ~ReversedFirstDatagramMessage() override;

    static void handle(Reference<MultiReferencedObject>* message);

private:
    Reference<QRTPTunnelReversed> tunnel;
    QRTPChannelEngine* const engine;
    QRTPChannel* const channel;
    const Flow flow;
};
