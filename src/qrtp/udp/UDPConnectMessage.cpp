/*
 * Carries a new flow from its creation to the sent connect request, with a question to the user in
 * between when one is needed. handle runs ask, which consults the accept listener and goes on to
 * sendConnectRequest; openFlow calls sendConnectRequest directly when nobody has to be asked. The
 * message keeps the flow from being deleted for as long as it lives. The flow can still be closed
 * meanwhile, so its state is checked again under the tunnel lock after each slow step.
 */
#include "qrtp/udp/UDPConnectMessage.h"

#include "base/ezo/Ezo.h"
#include "base/net/RecentFlowTable.h"
#include "base/threads/ScopedLock.h"
#include "base/threads/Thread.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "qrtp/connect/AcceptListener.h"
#include "qrtp/connect/ConnectRequest.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/udp/QRTPTunnelUDPConnectionObject.h"

#include <string>
#include <vector>

UDPConnectMessage::UDPConnectMessage(QRTPTunnelUDP* tunnel, QRTPTunnelUDP::ConnectionObject* flow,
                                     uint32_t remoteAddress, uint16_t remotePort,
                                     const platform::Ipv4Endpoint& sender, uint32_t processId)
    : tunnel(tunnel), flow(flow), remoteAddress(remoteAddress), remotePort(remotePort), sender(sender),
      processId(processId) {
    ScopedLock guard(&tunnel->lock);
    flow->heldByMessage = true;
}

// A message that goes away with ownsFlow still set closes its flow, so the channel is not left
// open without a request. Exceptions are caught because none may leave a destructor.
UDPConnectMessage::~UDPConnectMessage() {
    try {
        if (ownsFlow)
            tunnel->closeFlow(flow);
    } catch (...) {
        logEscapedException("UDPConnectMessage");
    }
    ScopedLock guard(&tunnel->lock);
    // Must come last: once the hold is gone, the tunnel thread may delete the flow.
    flow->heldByMessage = false;
}

QRTPTunnelUDP::ConnectionObject* UDPConnectMessage::takeConnection() {
    ownsFlow = false;
    return flow;
}

void UDPConnectMessage::handle(Reference<MultiReferencedObject>* message) {
    UDPConnectMessage* self = static_cast<UDPConnectMessage*>(message->get());
    try {
        self->ask();
    } catch (const Ezo& error) {
        // ask has already taken the flow, so the destructor will not close it. The pointer is
        // still valid because this message holds the flow.
        self->tunnel->closeFlow(self->flow);
        self->tunnel->postError(error);
    }
}

void UDPConnectMessage::ask() {
    // From here the destructor no longer closes the flow, so the failure paths below do it
    // themselves.
    takeConnection();
    {
        // A flow that ended while it waited here (idle, or the tunnel stopped) is not put to the user.
        ScopedLock guard(&tunnel->lock);
        if (flow->state != QRTPTunnelUDP::ConnectionObject::State::New)
            return;
    }
    // Text for the listener only: the sender's address, else the tunnel's local one, else
    // loopback.
    std::string client = "127.0.0.1";
    if (sender.address != 0)
        client = platform::ipv4Text(sender.address);
    else if (tunnel->getLocalAddress() != 0)
        client = platform::ipv4Text(tunnel->getLocalAddress());
    const uint16_t clientPort = platform::portFromNetwork(sender.port);
    // The lock is not held while the listener decides, so the tunnel keeps running. Further
    // datagrams of this sender are queued, and sweep may close the flow if the answer takes too
    // long.
    bool accepted = true;
    if (AcceptListener* listener = tunnel->getAcceptListener()) {
        if (tunnel->isDynamic())
            accepted = listener->acceptConnection(client.c_str(), clientPort,
                                                  platform::ipv4Text(remoteAddress).c_str(), remotePort);
        else
            accepted = listener->acceptConnection(client.c_str(), clientPort, tunnel->getRemoteHost().c_str(),
                                                  tunnel->getRemotePort());
    }
    if (!accepted) {
        // No request has been sent yet, so the state is still New or already closing, and
        // closeFlow drops the held datagrams instead of flushing them.
        tunnel->closeFlow(flow);
        return;
    }
    if (tunnel->isDynamic())
        RecentFlowTable::record(sender.address, clientPort, remoteAddress, remotePort);
    sendConnectRequest();
}

void UDPConnectMessage::sendConnectRequest() {
    // Needed here as well, because openFlow comes here without going through ask.
    takeConnection();
    // The program's path and checksum are read before the lock is taken: hashing takes a while.
    ConnectRequest request;
    request.protocol = ConnectRequest::PROTOCOL_UDP;
    request.sourcePort = platform::portFromNetwork(sender.port);
    request.sourceAddress = sender.address;
    request.setApplication(processId, tunnel->getAppFilterRegistry().get());
    request.userAgent = QRTPTunnel::getUserAgent();

    ScopedLock guard(&tunnel->lock);
    // The flow may have ended during the question or the hashing. Requiring New also keeps the
    // request from being sent twice.
    if (flow->state != QRTPTunnelUDP::ConnectionObject::State::New || flow->channel == nullptr)
        return;
    if (tunnel->isDynamic()) {
        // Looked up again, as the destination may have gone since openFlow found it; the host name
        // is then left empty.
        const CountedPtr<Destination> destination = tunnel->destinations.find(remoteAddress, remotePort);
        request.setAddressDestination(remoteAddress, remotePort,
                                      destination.isNull() ? std::string() : destination->hostName);
    } else {
        request.setFixedDestination(tunnel->getRemoteHost(), tunnel->getRemotePort());
    }
    // Changed under the same hold of the lock as the send: the acknowledgement is handled under
    // this lock and counts only in OpenSent, so it cannot come too early.
    flow->state = QRTPTunnelUDP::ConnectionObject::State::OpenSent;
    // Reported when the send returns a short count without throwing, say 80 of 120 bytes; a thrown
    // error replaces it.
    Ezo failure(qrtp::kSendFailed);
    try {
        const std::vector<uint8_t> payload = request.payload();
        if (flow->engine->sendQRTPRecord(flow->channel, payload.data(), static_cast<int>(payload.size()),
                                         QRTP_RECORD_CONNECT_REQUEST) == static_cast<int>(payload.size()))
            return;
    } catch (const Ezo& error) {
        failure = error;
    }
    // The flow stays listed: the thread deletes it once its channel is gone.
    tunnel->closeFlow(flow);
    tunnel->postError(failure);
}
