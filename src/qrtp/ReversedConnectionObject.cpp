/*
 * Closes the socket of a reverse-tunnel flow when its object ends and renders the object as text
 * for the debug log. print() gets its wording from the two static name functions and from
 * endpointText, which joins an address and a port. It takes the logger's mutex, not the one that
 * guards the state, so a caller that needs a consistent picture has to hold connectionsMutex
 * itself.
 */
#include "qrtp/ReversedConnectionObject.h"

#include "base/Logger.h"
#include "base/ScopedLock.h"
#include "platform/Socket.h"
#include "qrtp/QRTPChannel.h"

#include <cstdio>

namespace {

std::string endpointText(uint32_t address, uint16_t port) {
    return platform::ipv4Text(address) + ":" + std::to_string(port);
}

} // namespace

// Runs for the acquire channel too, where socket still has its initial -1. Blocks left in pending
// are released afterwards by the deque's own destructor.
QRTPTunnelReversed::ConnectionObject::~ConnectionObject() {
    platform::closeSocket(socket);
}

const char* QRTPTunnelReversed::ConnectionObject::stateName(uint32_t state) {
    switch (state) {
    case NONE:
        return "N/A";
    case INIT_SENT:
        return "INIT_SENT";
    case ESTABLISHED:
        return "ESTABLISHED";
    case ESTABLISHED_UDP:
        return "ESTABLISHED UDP";
    case CONNECT_RECEIVED:
        return "CONNECT RECEIVED";
    case AUTH_PENDING:
        return "AUTH PENDING";
    case ACQUIRE_INIT:
        return "ACQUIRE INIT";
    case ACQUIRE_FAILED:
        return "ACQUIRE FAILED";
    case ACQUIRE_IP:
        return "ACQUIRE IP";
    case DISCONNECTED:
        return "DISCONNECTED";
    case DELETE:
        return "DELETE";
    case PENDING_ESTABLISH:
        return "PENDING ESTABLISH";
    default:
        // An unknown number gives an empty text, so the log tells it apart from NONE, which prints
        // "N/A".
        return "";
    }
}

const char* QRTPTunnelReversed::ConnectionObject::protocolName(uint32_t protocol) {
    switch (protocol) {
    case PROTOCOL_TCP:
        return "TCP";
    case PROTOCOL_UDP:
        return "UDP";
    default:
        return "N/A";
    }
}

void QRTPTunnelReversed::ConnectionObject::print() const {
    // Held until the function returns, so other threads that log under the same mutex cannot put
    // lines inside the block.
    ScopedLock guard(Logger::getMutex());
    LOG_DEBUG("Connection Object: ");
    // A channel ID of 0 is also what an object without a channel prints; the channel pointer below
    // tells the two cases apart.
    LOG_DEBUG("  Channel ID:   %u", channel != nullptr ? static_cast<unsigned>(channel->id) : 0u);
    LOG_DEBUG("  QRTP Engine:  %p", static_cast<const void*>(engine));
    LOG_DEBUG("  QRTP Channel: %p", static_cast<const void*>(channel));
    LOG_DEBUG("  State:        %s", stateName(state));
    // With no address set there is no flow to describe, and the resource ID and display name are
    // left out as well. One address that is not 0 is enough to print all the lines below.
    if (clientAddress == 0 && internalAddress == 0 && localAddress == 0)
        return;
    LOG_DEBUG("  Protocol:     %s", protocolName(protocol));
    LOG_DEBUG("  Local IP:     %s", endpointText(localAddress, localPort).c_str());
    LOG_DEBUG("  Client IP:    %s", endpointText(clientAddress, clientPort).c_str());
    LOG_DEBUG("  Internal IP:  %s", endpointText(internalAddress, internalPort).c_str());
    LOG_DEBUG("  Resource ID:  %s", resourceId.c_str());
    LOG_DEBUG("  Display Name: %s", displayName.c_str());
}
