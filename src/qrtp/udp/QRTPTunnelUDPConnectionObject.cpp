#include "qrtp/udp/QRTPTunnelUDPConnectionObject.h"

#include "platform/net/Socket.h"

// The tunnel closes the own socket when the flow ends; this only covers a flow dropped early.
QRTPTunnelUDP::ConnectionObject::~ConnectionObject() {
    platform::closeSocket(ownSocket);
}
