/*
 * Settles whether a UDP flow from the Access Point may go on. The constructor takes an engine and
 * a channel reference, handle() looks the flow up among the recent ones, asks the AcceptListener
 * when it is not there and reports the answer to the tunnel, and the destructor gives both
 * references back.
 */
#include "qrtp/reversed/ReversedFirstDatagramMessage.h"

#include "base/net/RecentFlowTable.h"
#include "platform/net/Socket.h"
#include "qrtp/connect/AcceptListener.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"

namespace {

// The same number as ConnectionObject::PROTOCOL_UDP.
constexpr uint8_t kDatagramProtocol = 2;

} // namespace

ReversedFirstDatagramMessage::ReversedFirstDatagramMessage(QRTPTunnelReversed* tunnel,
                                                           QRTPChannelEngine* engine, QRTPChannel* channel,
                                                           const Flow& flow)
    : tunnel(tunnel), engine(engine), channel(channel), flow(flow) {
    // The engine comes first: when this throws, the destructor does not run, and no reference has
    // been taken that it would have to give back.
    tunnel->addChannelEngineRef(engine);
    engine->addChannelRef(channel);
}

ReversedFirstDatagramMessage::~ReversedFirstDatagramMessage() {
    // The channel goes first, while the engine reference is still held.
    engine->closeChannel(channel);
    tunnel->releaseChannelEngine(engine);
}

void ReversedFirstDatagramMessage::handle(Reference<MultiReferencedObject>* message) {
    auto* self = static_cast<ReversedFirstDatagramMessage*>(message->get());
    QRTPTunnelReversed* tunnel = self->tunnel.get();
    const Flow& flow = self->flow;
    bool accepted = true;
    // Answers to a flow the client itself started pass without asking.
    if (!RecentFlowTable::checkAndRefresh(flow.clientAddress, flow.clientPort, flow.internalAddress,
                                          flow.internalPort)) {
        // Without a listener nobody is asked and accepted keeps its initial true.
        if (AcceptListener* listener = tunnel->getAcceptListener()) {
            const std::string internalText = platform::ipv4Text(flow.internalAddress);
            const std::string clientText = platform::ipv4Text(flow.clientAddress);
            accepted = listener->acceptReverseConnection(
                kDatagramProtocol, tunnel->getServerHost().c_str(), flow.displayName.c_str(),
                internalText.c_str(), flow.internalPort, clientText.c_str(), flow.clientPort);
        }
    }
    // Reached on every path, so the tunnel hears of a refusal too.
    tunnel->confirmFirstDatagram(self->channel, accepted);
}
