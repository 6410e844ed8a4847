#pragma once

#include "base/ByteBuffer.h"
#include "base/Semaphore.h"
#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "qrtp/QRTPChannelReceiver.h"
#include "qrtp/QRTPTunnelTCP.h"

#include <cstdint>
#include <memory>

class QRTPChannelEngine;

// One local connection of a TCP tunnel and its channel. Every field is guarded by the tunnel lock.
// It is the receiver of its own channel and hands the engine's calls to its tunnel: the engine
// keeps a pointer to its receiver in the receiver, which must therefore not be shared by channels.
class QRTPTunnelTCP::ConnectionObject : public QRTPChannelReceiver {
public:
    enum State : int {
        SETTING_UP = 0,
        OPENING = 1,   // connect request sent
        CONNECTED = 3, // data flows both ways
        CLOSING = 6,   // channel close requested
        CLOSED = 7,    // channel gone; the tunnel thread deletes it
    };
    // acknowledged: the Access Point acknowledged a dynamic connection whose socket has not arrived.
    static constexpr int ACKNOWLEDGED_WAITING = 2;

    ConnectionObject(QRTPTunnelTCP* tunnel, int socket) : tunnel(tunnel), localSocket(socket) {}
    ~ConnectionObject() override { platform::closeSocket(localSocket); }

    void receivedQRTPRecord(QRTPChannel*, const uint8_t* payload, int length, uint8_t type) override {
        tunnel->connectionRecord(this, payload, length, type);
    }
    void onChannelError(QRTPChannel*, const Ezo& error) override { tunnel->connectionError(this, error); }
    // Nothing of this object is touched once the tunnel has been told: it may be deleted at once.
    void onChannelDisconnect(QRTPChannel*) override { tunnel->connectionGone(this); }

    QRTPTunnelTCP* const tunnel;
    int state = SETTING_UP;
    int acknowledged = 0;
    platform::Ipv4Endpoint localEndpoint; // the local program's side, network order
    uint32_t remoteAddress = 0;           // network order; dynamic only
    uint16_t remotePort = 0;              // host order; dynamic only
    QRTPChannel* qrtpChannel = nullptr;
    QRTPChannelEngine* engine = nullptr;
    int localSocket;
    Semaphore done{0};                   // posted once the channel is gone
    std::unique_ptr<ByteBuffer> pending; // Access Point data the local socket cannot take yet
    int64_t acknowledgementTime = 0;     // monotonic milliseconds
    int holds = 0;                       // connect messages that still refer to it
    bool orphaned = false;               // off the list; the last hold deletes it
};
