#pragma once

#include "base/ByteBuffer.h"
#include "base/Semaphore.h"
#include "qrtp/QRTPTunnelReversed.h"

#include <cstdint>
#include <deque>
#include <string>

// One channel of the reverse tunnel: a flow the Access Point opened toward a local service, or the
// acquire channel (protocol 0, no socket). State, sub-state and pending are guarded by the
// tunnel's connectionsMutex.
class QRTPTunnelReversed::ConnectionObject {
public:
    // States.
    static constexpr uint32_t NONE = 0;
    static constexpr uint32_t INIT_SENT = 1;
    static constexpr uint32_t ESTABLISHED = 6;
    static constexpr uint32_t ESTABLISHED_UDP = 7;
    static constexpr uint32_t CONNECT_RECEIVED = 8;
    static constexpr uint32_t AUTH_PENDING = 9;
    static constexpr uint32_t ACQUIRE_INIT = 10;
    static constexpr uint32_t ACQUIRE_FAILED = 11;
    static constexpr uint32_t ACQUIRE_IP = 12;
    static constexpr uint32_t DISCONNECTED = 13;
    static constexpr uint32_t DELETE = 14;
    static constexpr uint32_t PENDING_ESTABLISH = 15;

    // First-datagram sub-states of a UDP flow.
    static constexpr uint32_t UDP_AWAITING_FIRST = 2;
    static constexpr uint32_t UDP_CONFIRMING = 3;
    static constexpr uint32_t UDP_CONFIRMED = 4;
    static constexpr uint32_t UDP_REFUSED = 5;

    static constexpr uint32_t PROTOCOL_TCP = 1;
    static constexpr uint32_t PROTOCOL_UDP = 2;

    ConnectionObject() = default;
    // Closes the socket and drops what is pending.
    virtual ~ConnectionObject();
    ConnectionObject(const ConnectionObject&) = delete;
    ConnectionObject& operator=(const ConnectionObject&) = delete;

    static const char* stateName(uint32_t state);
    static const char* protocolName(uint32_t protocol);
    // One block at DEBUG level.
    void print() const;

    uint32_t state = NONE;
    uint32_t subState = 0;
    QRTPChannel* channel = nullptr;
    QRTPChannelEngine* engine = nullptr;
    Semaphore done{0}; // posted once the channel has disconnected
    int socket = -1;
    uint32_t protocol = 0;
    uint32_t internalAddress = 0; // network order
    uint16_t internalPort = 0;
    uint32_t clientAddress = 0; // network order: always the acquired address
    uint16_t clientPort = 0;
    uint32_t localAddress = 0; // network order
    uint16_t localPort = 0;
    bool holdsAddress = false; // the acquire context put the address on the computer
    std::string resourceId;
    std::string displayName;
    std::deque<ByteBuffer> pending;
};
