#pragma once

#include "base/threads/Semaphore.h"
#include "qrtp/udp/QRTPTunnelUDP.h"

#include <cstdint>
#include <deque>
#include <vector>

class QRTPChannelEngine;
struct QRTPChannel;

// One flow of a UDP tunnel: the datagrams of one local sender (and, in a dynamic tunnel, to one
// destination) on one channel. Every field is guarded by the tunnel lock. The flow stays in the
// tunnel's list from its creation until its channel is gone, so the thread alone deletes it.
class QRTPTunnelUDP::ConnectionObject {
public:
    enum class State {
        New,
        OpenSent, // connect request sent
        Established,
        Refused,      // the Access Point closed it
        Closing,      // channel close requested
        Disconnected, // channel gone; the tunnel thread deletes it
    };

    ConnectionObject() = default;
    virtual ~ConnectionObject();
    ConnectionObject(const ConnectionObject&) = delete;
    ConnectionObject& operator=(const ConnectionObject&) = delete;

    bool isOpen() const { return state < State::Refused; }

    State state = State::New;
    QRTPChannelEngine* engine = nullptr;
    QRTPChannel* channel = nullptr;
    uint32_t remoteAddress = 0; // network order; 0 in a fixed tunnel
    uint16_t remotePort = 0;
    uint32_t clientAddress = 0; // network order
    uint16_t clientPort = 0;
    uint32_t localAddress = 0; // of the own socket, network order
    uint16_t localPort = 0;
    int ownSocket = -1; // dynamic tunnels: answers go out from it
    // Datagrams held until the acknowledgement, oldest first.
    std::deque<std::vector<uint8_t>> queue;
    int64_t lastActivityMs = 0;
    // A connect message still refers to the flow: it is not deleted before the message is done.
    bool heldByMessage = false;
    Semaphore done{0}; // posted once the channel is gone
};
