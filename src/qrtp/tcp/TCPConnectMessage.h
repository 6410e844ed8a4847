#pragma once

#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"
#include "platform/net/Resolve.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"

#include <cstdint>
#include <string>

// A new connection of a TCP tunnel on its way to the Access Point: put to the user on the work
// dispatcher when the tunnel has an AcceptListener, else sent at once. It holds the connection,
// so the tunnel does not delete it meanwhile, and closes it when dropped still owning it.
class TCPConnectMessage : public MultiReferencedObject {
public:
    // Takes a hold on the connection; call under the tunnel lock.
    TCPConnectMessage(QRTPTunnelTCP* tunnel, QRTPTunnelTCP::ConnectionObject* connection,
                      uint32_t remoteAddress, uint16_t remotePort, const platform::Ipv4Endpoint& local,
                      uint32_t processId, const std::string& hostName);
    ~TCPConnectMessage() override;

    // The dispatcher's handler: asks the AcceptListener, then sends the connect request or closes.
    static void handle(Reference<MultiReferencedObject>* message);
    // Builds the connect request and sends it on the connection's channel.
    void sendConnectRequest();
    // The connection, no longer closed by the destructor.
    QRTPTunnelTCP::ConnectionObject* takeConnection();

private:
    void decide();

    Reference<QRTPTunnelTCP> tunnel;
    QRTPTunnelTCP::ConnectionObject* const connection;
    bool ownsConnection = true;
    const uint32_t remoteAddress; // network order
    const uint16_t remotePort;    // host order
    const platform::Ipv4Endpoint local;
    const uint32_t processId;
    const std::string hostName;
};
