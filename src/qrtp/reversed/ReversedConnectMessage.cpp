/*
 * Carries one reverse connection request, with its addresses and channel, until handle() decides
 * it. If the tunnel has an accept listener, that listener may decline, and the channel is refused;
 * otherwise the request goes on to connectIncoming(). The constructor takes a reference on the
 * channel engine and the destructor gives it back, so the two must stay paired.
 */
#include "qrtp/reversed/ReversedConnectMessage.h"

#include "base/log/Logger.h"
#include "platform/net/Socket.h"
#include "qrtp/connect/AcceptListener.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"

namespace {

constexpr uint8_t kStreamProtocol = 1;

} // namespace

// Null resourceId and displayName become empty strings, since a std::string must not be built from
// a null pointer.
ReversedConnectMessage::ReversedConnectMessage(QRTPTunnelReversed* tunnel, QRTPChannelEngine* engine,
                                               QRTPChannel* channel, uint32_t clientAddress,
                                               uint16_t clientPort, uint32_t internalAddress,
                                               uint16_t internalPort, const char* resourceId,
                                               const char* displayName)
    : tunnel(tunnel), engine(engine), channel(channel), clientAddress(clientAddress), clientPort(clientPort),
      internalAddress(internalAddress), internalPort(internalPort), resourceId(resourceId ? resourceId : ""),
      displayName(displayName ? displayName : "") {
    tunnel->addChannelEngineRef(engine);
}

ReversedConnectMessage::~ReversedConnectMessage() {
    tunnel->releaseChannelEngine(engine);
}

void ReversedConnectMessage::handle(Reference<MultiReferencedObject>* message) {
    // The cast is unchecked: message must hold a ReversedConnectMessage.
    auto* self = static_cast<ReversedConnectMessage*>(message->get());
    QRTPTunnelReversed* tunnel = self->tunnel.get();
    // Without a listener nobody is asked and the connection goes ahead.
    if (AcceptListener* listener = tunnel->getAcceptListener()) {
        const std::string internalText = platform::ipv4Text(self->internalAddress);
        const std::string clientText = platform::ipv4Text(self->clientAddress);
        if (!listener->acceptReverseConnection(kStreamProtocol, tunnel->getServerHost().c_str(),
                                               self->displayName.c_str(), internalText.c_str(),
                                               self->internalPort, clientText.c_str(), self->clientPort)) {
            LOG_INFO("Reverse connection to port %u declined", static_cast<unsigned>(self->clientPort));
            self->engine->refuseChannel(self->channel, nullptr, false);
            return;
        }
    }
    tunnel->connectIncoming(self->engine, self->channel, self->clientAddress, self->clientPort,
                            self->internalAddress, self->internalPort);
}
