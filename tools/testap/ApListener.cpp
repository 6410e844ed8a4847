#include "testap/ApListener.h"

#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketOptions.h"

#include <cstring>
#include <stdexcept>

namespace testap {

ApListener::ApListener(const std::string& address, uint16_t port, Accepted accepted)
    : accepted(std::move(accepted)) {
    uint32_t error = 0;
    listener = platform::listenTcp(address, port, error, platform::kMaxListenBacklog);
    if (listener == platform::kInvalidSocket)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 systemErrorText(error));
    platform::Ipv4Endpoint local;
    error = platform::localAddress(listener, local);
    if (error != 0) {
        platform::closeSocket(listener);
        throw std::runtime_error("cannot read the listening port: " + systemErrorText(error));
    }
    uint8_t bytes[2];
    std::memcpy(bytes, &local.port, sizeof bytes); // network byte order
    boundPort = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

ApListener::~ApListener() {
    stop();
    platform::closeSocket(listener);
}

void ApListener::run() {
    setName("testap-listen");
    for (;;) {
        uint32_t error = 0;
        const int socket = platform::acceptConnection(listener, -1, &wake, error);
        if (socket != platform::kInvalidSocket) {
            // Records are small and answered at once; Nagle would hold them for the client's
            // delayed acknowledgement.
            platform::setTcpNoDelay(socket);
            accepted(socket);
            continue;
        }
        if (wake.isSignalled())
            return;
        // A failing accept (out of descriptors, a connection reset before it was taken) must
        // not end the Access Point.
        LOG_WARNING("testap: accept failed: %s", systemErrorText(error).c_str());
        wake.wait(100); // no busy loop while the failure lasts
    }
}

void ApListener::stop() {
    wake.signal();
    join();
}

} // namespace testap
