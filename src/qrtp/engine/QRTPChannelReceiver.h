#pragma once

#include <cstdint>

class Ezo;
struct QRTPChannel;

// The side of a tunnel that a channel engine delivers to. The three callbacks run on the engine
// thread, without the engine lock.
class QRTPChannelReceiver {
public:
    // A receiver that goes while its channel is open leaves the channel obsolete: nothing more is
    // delivered to it, and the engine closes it without onChannelDisconnect.
    virtual ~QRTPChannelReceiver();

    virtual void receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length,
                                    uint8_t type) = 0;
    virtual void onChannelError(QRTPChannel* channel, const Ezo& error) = 0;
    virtual void onChannelDisconnect(QRTPChannel* channel) = 0;

    QRTPChannel* getChannel() const { return channel; }
    void setChannel(QRTPChannel* value) { channel = value; }

protected:
    QRTPChannel* channel = nullptr;
};
