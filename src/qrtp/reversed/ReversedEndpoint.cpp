/*
 * Converts the reverse tunnel's ports and addresses between host and network order, screens
 * addresses for acquiring and wraps socket errors as Ezo.
 */
#include "qrtp/reversed/ReversedEndpoint.h"

#include "base/text/SystemErrorText.h"
#include "platform/net/SocketBind.h"

#include <cstring>

platform::Ipv4Endpoint reversedEndpoint(uint32_t address, uint16_t hostPort) {
    return platform::Ipv4Endpoint{address, platform::portToNetwork(hostPort)};
}

uint16_t reversedHostPort(const platform::Ipv4Endpoint& endpoint) {
    return platform::portFromNetwork(endpoint.port);
}

uint32_t reversedLoopbackAddress() {
    return platform::addressToNetwork(0x7F000001);
}

bool isReservedAcquireAddress(uint32_t address) {
    uint8_t bytes[4];
    std::memcpy(bytes, &address, 4);
    const bool unspecified = address == 0;
    const bool loopback = bytes[0] == 127;
    const bool multicastOrReserved = bytes[0] >= 224; // the limited broadcast included
    return unspecified || loopback || multicastOrReserved;
}

Ezo reversedSocketError(uint32_t code, uint32_t error) {
    return Ezo(code, "WinError", systemErrorText(error));
}
