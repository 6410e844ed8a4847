#include "launcher/control/LauncherListener.h"

#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"

namespace {

constexpr uint32_t kAddressInUse = 10048;
constexpr int kBacklog = 2;

} // namespace

LauncherListener LauncherListener::open(uint16_t firstPort, uint16_t lastPort) {
    for (uint32_t port = firstPort; port <= lastPort; ++port) {
        uint32_t error = 0;
        const int socket = platform::listenTcp("127.0.0.1", static_cast<uint16_t>(port), error, kBacklog);
        if (socket != platform::kInvalidSocket)
            return {socket, static_cast<int>(port)};
        // Only a taken port moves on to the next; any other failure would repeat on every port.
        if (error != kAddressInUse)
            return {};
    }
    // Every port of the range is held (anyone may hold them): the system chooses one, which the
    // check program learns from its command line like any other.
    uint32_t error = 0;
    const int socket = platform::listenTcp("127.0.0.1", 0, error, kBacklog);
    platform::Ipv4Endpoint local{};
    if (socket == platform::kInvalidSocket || platform::localAddress(socket, local) != 0) {
        platform::closeSocket(socket);
        return {};
    }
    return {socket, platform::portFromNetwork(local.port)};
}
