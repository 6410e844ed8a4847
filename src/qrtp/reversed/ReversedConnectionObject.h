#pragma once

#include "base/text/ByteBuffer.h"
#include "base/threads/Semaphore.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "qrtp/tunnel/LocalOutputBuffer.h"

#include <cstdint>
#include <deque>
#include <string>

// One channel of the reverse tunnel: a flow the Access Point opened toward a local service, or the
// acquire channel (protocol 0, no socket). State, sub-state and pending are guarded by the
// tunnel's connectionsMutex.
class QRTPTunnelReversed::ConnectionObject {
public:
    // Connection states (2 to 5 are no state: the sub-states below have those numbers).
    enum class State : uint32_t {
        NONE = 0,
        INIT_SENT = 1,
        ESTABLISHED = 6,
        ESTABLISHED_UDP = 7,
        CONNECT_RECEIVED = 8,
        AUTH_PENDING = 9,
        ACQUIRE_INIT = 10,
        ACQUIRE_FAILED = 11,
        ACQUIRE_IP = 12,
        DISCONNECTED = 13,
        DELETE = 14,
        PENDING_ESTABLISH = 15,
        ACQUIRE_REPLIED = 16 // the tunnel thread asks the service for the offered address
    };

    // First-datagram sub-states of a UDP flow (NONE for TCP and the acquire channel).
    enum class SubState : uint32_t {
        NONE = 0,
        UDP_AWAITING_FIRST = 2,
        UDP_CONFIRMING = 3,
        UDP_CONFIRMED = 4,
        UDP_REFUSED = 5
    };

    static constexpr uint32_t PROTOCOL_TCP = 1;
    static constexpr uint32_t PROTOCOL_UDP = 2;

    ConnectionObject(LocalOutputBudget& budget, platform::EventWaker* wake) : output(budget, wake) {}
    // Closes the socket and drops what is pending.
    virtual ~ConnectionObject();
    ConnectionObject(const ConnectionObject&) = delete;
    ConnectionObject& operator=(const ConnectionObject&) = delete;

    static const char* stateName(State state);
    static const char* protocolName(uint32_t protocol);
    // One block at DEBUG level.
    void print() const;

    State state = State::NONE;
    SubState subState = SubState::NONE;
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
    std::deque<ByteBuffer> pending; // UDP: datagrams held until the first one is confirmed
    LocalOutputBuffer output;       // TCP: data the local service has not taken yet
};
