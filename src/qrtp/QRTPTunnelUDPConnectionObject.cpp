#include "qrtp/QRTPTunnelUDPConnectionObject.h"

#include "platform/Socket.h"

// The tunnel closes the own socket when the flow ends; this only covers a flow dropped early.
QRTPTunnelUDP::ConnectionObject::~ConnectionObject() {
    platform::closeSocket(ownSocket);
}
