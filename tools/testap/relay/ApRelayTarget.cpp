/*
 * Wraps the one socket of a relayed flow behind calls that do not wait. An open call sets fd,
 * which the other calls then use, and a TCP connect still in progress is settled by
 * finishConnect(). Call close() before opening again, because opening overwrites fd.
 */
#include "testap/relay/ApRelayTarget.h"

#include "platform/net/Datagram.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketIo.h"
#include "platform/net/SocketOptions.h"

namespace testap {

ApRelayTarget::~ApRelayTarget() {
    close();
}

uint32_t ApRelayTarget::openTcp(const platform::Ipv4Endpoint& target) {
    uint32_t error = 0;
    fd = platform::createTcpSocket(error);
    if (fd == platform::kInvalidSocket)
        return error;
    // A failure from here on leaves fd set; close() or the destructor releases it.
    if ((error = platform::setNonBlocking(fd, true)) != 0)
        return error;
    platform::setTcpNoDelay(fd); // small answers should not wait for more
    bool connected = false;
    error = platform::startConnect(fd, target, connected);
    isConnected = connected;
    return error;
}

uint32_t ApRelayTarget::openUdp() {
    uint32_t error = 0;
    fd = platform::createUdpSocket(error);
    if (fd == platform::kInvalidSocket)
        return error;
    // UDP has no handshake, so there is no connect to finish.
    isConnected = true;
    return platform::setNonBlocking(fd, true);
}

uint32_t ApRelayTarget::finishConnect() {
    const uint32_t error = platform::connectOutcome(fd);
    isConnected = error == 0;
    return error;
}

long ApRelayTarget::send(const uint8_t* data, size_t size, uint32_t& error) {
    return platform::sendNow(fd, data, size, error);
}

long ApRelayTarget::receive(uint8_t* buffer, size_t capacity, uint32_t& error) {
    return platform::receiveNow(fd, buffer, capacity, error);
}

void ApRelayTarget::close() {
    if (fd != platform::kInvalidSocket)
        platform::closeSocket(fd);
    // Resetting fd turns a second close(), such as the destructor's, into a no-op.
    fd = platform::kInvalidSocket;
    isConnected = false;
}

} // namespace testap
