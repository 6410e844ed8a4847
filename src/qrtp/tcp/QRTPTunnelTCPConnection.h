#pragma once

#include "base/threads/Semaphore.h"
#include "platform/net/Resolve.h"
#include "platform/net/Socket.h"
#include "qrtp/engine/QRTPChannelReceiver.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/tunnel/LocalOutputBuffer.h"

#include <cstdint>
#include <vector>

class QRTPChannelEngine;

// One local connection of a TCP tunnel and its channel. Every field is guarded by the tunnel lock,
// except the local socket, which only the tunnel thread opens, reads, writes and closes. It is the
// receiver of its own channel and hands the engine's calls to its tunnel: the engine keeps a
// pointer to its receiver in the receiver, which must therefore not be shared by channels.
class QRTPTunnelTCP::ConnectionObject : public QRTPChannelReceiver {
public:
    enum class State {
        SettingUp, // asking the user, or about to send the connect request
        Opening,   // connect request sent
        Connected, // data flows both ways
        Closing,   // channel close requested
        Closed,    // channel gone; the tunnel thread deletes it once its socket is closed
    };
    // How the local program learns of the end: a reset unless the Access Point closed the
    // channel itself, so that a transfer cut short never looks complete.
    enum class LocalEnd { Reset, Finish };

    ConnectionObject(QRTPTunnelTCP* tunnel, int socket)
        : tunnel(tunnel), localSocket(socket), output(*tunnel->outputBudget, &tunnel->waker) {}
    ~ConnectionObject() override { platform::closeSocket(localSocket); }

    void receivedQRTPRecord(QRTPChannel*, const uint8_t* payload, int length, uint8_t type) override {
        tunnel->connectionRecord(this, payload, length, type);
    }
    void onChannelError(QRTPChannel*, const Ezo& error) override { tunnel->connectionError(this, error); }
    // Nothing of this object is touched once the tunnel has been told: it may be deleted at once.
    void onChannelDisconnect(QRTPChannel*) override { tunnel->connectionGone(this); }

    bool isEnding() const { return state == State::Closing || state == State::Closed; }

    QRTPTunnelTCP* const tunnel;
    State state = State::SettingUp;
    // The Access Point acknowledged a dynamic connection whose socket has not arrived.
    bool acknowledged = false;
    platform::Ipv4Endpoint localEndpoint; // the local program's side, network order
    uint32_t remoteAddress = 0;           // network order; dynamic only
    uint16_t remotePort = 0;              // host order; dynamic only
    QRTPChannel* qrtpChannel = nullptr;
    QRTPChannelEngine* engine = nullptr;
    int localSocket;
    Semaphore done{0};        // posted once the channel is gone
    LocalOutputBuffer output; // Access Point data the local socket has not taken yet
    // What the program sent before the acknowledgement, up to one record: the engine thread sends
    // it with the acknowledgement (the tunnel thread when the engine's queue had no room).
    std::vector<uint8_t> early;
    bool readWatched = false; // the tunnel thread's current wait watches its socket for reading
    LocalEnd localEnd = LocalEnd::Reset;
    int64_t acknowledgementTime = 0; // monotonic milliseconds
    int holds = 0;                   // connect messages that still refer to it
    bool orphaned = false;           // off the list; the last hold deletes it
};
