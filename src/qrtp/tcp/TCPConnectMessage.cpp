/*
 * Moves one new tunnel connection from creation to its connect request or its closing. The
 * dispatcher enters through handle, which runs decide; that consults the listener, if there is
 * one, and ends in sendConnectRequest or closeConnection. Two things travel with the object: a
 * hold counted on the connection, which the destructor gives back, and the ownsConnection flag,
 * which tells releaseHold whether the connection is still this object's to close. Once
 * takeConnection has cleared that flag, closing after a failure is up to the code that took it.
 */
#include "qrtp/tcp/TCPConnectMessage.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "base/threads/Thread.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "qrtp/connect/AcceptListener.h"
#include "qrtp/connect/ConnectRequest.h"
#include "qrtp/tcp/QRTPTunnelTCPConnection.h"

TCPConnectMessage::TCPConnectMessage(QRTPTunnelTCP* tunnel, QRTPTunnelTCP::ConnectionObject* connection,
                                     uint32_t remoteAddress, uint16_t remotePort,
                                     const platform::Ipv4Endpoint& local, uint32_t processId,
                                     const std::string& hostName)
    : tunnel(tunnel), connection(connection), remoteAddress(remoteAddress), remotePort(remotePort),
      local(local), processId(processId), hostName(hostName) {
    ++connection->holds;
}

TCPConnectMessage::~TCPConnectMessage() {
    tunnel->releaseHold(connection, ownsConnection);
}

// Gives up only the duty to close. The hold stays until the destructor, so the returned pointer
// can be used while this object lives. A second call changes nothing, which decide followed by
// sendConnectRequest relies on.
QRTPTunnelTCP::ConnectionObject* TCPConnectMessage::takeConnection() {
    ownsConnection = false;
    return connection;
}

void TCPConnectMessage::handle(Reference<MultiReferencedObject>* message) {
    TCPConnectMessage* self = static_cast<TCPConnectMessage*>(message->get());
    try {
        // decide takes the connection first, so an exception from it finds ownsConnection already
        // false; without the closeConnection calls below the connection would stay in set-up.
        self->decide();
    } catch (const Ezo& error) {
        LOG_DEBUG("TCP connection set-up failed with %u", static_cast<unsigned>(error.getCode()));
        self->tunnel->closeConnection(self->connection, "setting it up failed");
    } catch (...) {
        logEscapedException("Dispatcher job");
        self->tunnel->closeConnection(self->connection, "setting it up failed");
    }
}

void TCPConnectMessage::decide() {
    QRTPTunnelTCP::ConnectionObject* taken = takeConnection();
    {
        // Closed meanwhile (the tunnel is stopping): nothing to ask.
        ScopedLock guard(tunnel->getLock());
        if (taken->state != QRTPTunnelTCP::ConnectionObject::State::SettingUp)
            return;
    }
    AcceptListener* listener = tunnel->getAcceptListener();
    bool accepted = true;
    if (listener != nullptr) {
        // Numeric text of the program's address never fails here; an unset one falls back as the
        // numeric lookup would.
        uint32_t clientAddress = local.address != 0 ? local.address : tunnel->getLocalAddress();
        if (clientAddress == 0)
            platform::parseIpv4("127.0.0.1", clientAddress);
        const std::string client = platform::ipv4Text(clientAddress);
        const uint16_t clientPort = platform::portFromNetwork(local.port);
        if (tunnel->isDynamic()) {
            const std::string remote = platform::ipv4Text(remoteAddress);
            accepted =
                listener->acceptDynamicConnection(client.c_str(), clientPort, remote.c_str(), remotePort);
        } else {
            accepted = listener->acceptConnection(client.c_str(), clientPort, tunnel->getRemoteHost().c_str(),
                                                  tunnel->getRemotePort());
        }
    }
    if (accepted)
        sendConnectRequest();
    else
        tunnel->closeConnection(taken, "the user refused it");
}

void TCPConnectMessage::sendConnectRequest() {
    QRTPTunnelTCP::ConnectionObject* taken = takeConnection();
    ConnectRequest request;
    request.protocol = ConnectRequest::PROTOCOL_TCP;
    if (tunnel->isDynamic())
        request.setAddressDestination(remoteAddress, remotePort, hostName);
    else
        request.setFixedDestination(tunnel->getRemoteHost(), tunnel->getRemotePort());
    // The port is converted to host order, while the address is copied as stored. A zero address
    // stays zero here: the substitute decide works out goes to the listener alone.
    request.sourcePort = platform::portFromNetwork(local.port);
    request.sourceAddress = local.address;
    request.setApplication(processId, tunnel->getAppFilterRegistry().get());
    request.userAgent = QRTPTunnel::getUserAgent();
    std::vector<uint8_t> payload;
    try {
        // An Ezo is dealt with here, with an alert, and does not reach handle; other exceptions go
        // on to the caller.
        payload = request.payload();
    } catch (const Ezo& error) {
        tunnel->closeConnection(taken, "its connect request could not be made");
        tunnel->alert(error);
        return;
    }
    tunnel->sendConnectRequest(taken, payload);
}
