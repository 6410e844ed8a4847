#pragma once

#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"
#include "qrtp/udp/QRTPTunnelUDP.h"

#include <cstdint>

// Announces a new flow: on the work dispatcher, after asking the user, or at once. Holds the flow
// until it is done with it; a flow it still owns at its end is closed.
class UDPConnectMessage : public MultiReferencedObject {
public:
    UDPConnectMessage(QRTPTunnelUDP* tunnel, QRTPTunnelUDP::ConnectionObject* flow, uint32_t remoteAddress,
                      uint16_t remotePort, const platform::Ipv4Endpoint& sender, uint32_t processId);
    ~UDPConnectMessage() override;

    QRTPTunnelUDP::ConnectionObject* takeConnection();

    // The dispatcher's handler: asks the AcceptListener, then sends or closes.
    static void handle(Reference<MultiReferencedObject>* message);
    // Sends the flow's connect request; a failure closes the flow and is posted as an alert.
    void sendConnectRequest();

private:
    void ask();

    Reference<QRTPTunnelUDP> tunnel;
    QRTPTunnelUDP::ConnectionObject* const flow;
    bool ownsFlow = true;
    const uint32_t remoteAddress; // network order
    const uint16_t remotePort;
    const platform::Ipv4Endpoint sender; // network order
    const uint32_t processId;
};
