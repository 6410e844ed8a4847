/*
 * Closes a reverse tunnel channel's socket along with its object, and turns the channel's state,
 * protocol and endpoints into text for the debug log. print() builds on the name functions and
 * endpointText, takes only the logger's mutex and changes nothing in the object. A caller that
 * needs the state to stand still meanwhile holds the tunnel's connectionsMutex itself.
 */
#include "qrtp/reversed/ReversedConnectionObject.h"

#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Socket.h"
#include "qrtp/engine/QRTPChannel.h"

#include <cstdio>

namespace {

std::string endpointText(uint32_t address, uint16_t port) {
    return platform::ipv4Text(address) + ":" + std::to_string(port);
}

} // namespace

// The engine and channel pointers are left alone: deleting the object does not give them back.
QRTPTunnelReversed::ConnectionObject::~ConnectionObject() {
    platform::closeSocket(socket);
}

const char* QRTPTunnelReversed::ConnectionObject::stateName(State state) {
    switch (state) {
    case State::NONE:
        return "N/A";
    case State::INIT_SENT:
        return "INIT_SENT";
    case State::ESTABLISHED:
        return "ESTABLISHED";
    case State::ESTABLISHED_UDP:
        return "ESTABLISHED UDP";
    case State::CONNECT_RECEIVED:
        return "CONNECT RECEIVED";
    case State::AUTH_PENDING:
        return "AUTH PENDING";
    case State::ACQUIRE_INIT:
        return "ACQUIRE INIT";
    case State::ACQUIRE_FAILED:
        return "ACQUIRE FAILED";
    case State::ACQUIRE_IP:
        return "ACQUIRE IP";
    case State::DISCONNECTED:
        return "DISCONNECTED";
    case State::DELETE:
        return "DELETE";
    case State::PENDING_ESTABLISH:
        return "PENDING ESTABLISH";
    default:
        return "";
    }
}

// Protocol 0, which the acquire channel has, falls through to "N/A".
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
    // One lock over the whole block keeps two objects printed by different threads from mixing
    // their lines.
    ScopedLock guard(Logger::getMutex());
    LOG_DEBUG("Connection Object: ");
    LOG_DEBUG("  Channel ID:   %u", channel != nullptr ? static_cast<unsigned>(channel->id) : 0u);
    LOG_DEBUG("  QRTP Engine:  %p", static_cast<const void*>(engine));
    LOG_DEBUG("  QRTP Channel: %p", static_cast<const void*>(channel));
    LOG_DEBUG("  State:        %s", stateName(state));
    // A single non-zero address is enough for the endpoint lines to be printed.
    if (clientAddress == 0 && internalAddress == 0 && localAddress == 0)
        return;
    LOG_DEBUG("  Protocol:     %s", protocolName(protocol));
    LOG_DEBUG("  Local IP:     %s", endpointText(localAddress, localPort).c_str());
    LOG_DEBUG("  Client IP:    %s", endpointText(clientAddress, clientPort).c_str());
    LOG_DEBUG("  Internal IP:  %s", endpointText(internalAddress, internalPort).c_str());
    LOG_DEBUG("  Resource ID:  %s", resourceId.c_str());
    LOG_DEBUG("  Display Name: %s", displayName.c_str());
}
