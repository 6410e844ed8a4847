/*
 * Wraps one non-blocking TCP or UDP socket. openTcp may return with the connect still under way;
 * the caller then runs finishConnect once the socket is writable, and that sets isConnected.
 * openUdp has no such second step. Results are error numbers with 0 for success, and close brings
 * back the unopened state.
 */
#include "testap/ApRelayTarget.h"

#include "platform/Datagram.h"
#include "platform/Socket.h"
#include "platform/SocketBind.h"
#include "platform/SocketOptions.h"
#include "platform/SystemError.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace testap {

ApRelayTarget::~ApRelayTarget() {
    close();
}

uint32_t ApRelayTarget::openTcp(const platform::Ipv4Endpoint& target) {
    uint32_t error = 0;
    fd = platform::createTcpSocket(error);
    if (fd == platform::kInvalidSocket)
        return error;
    if ((error = platform::setNonBlocking(fd, true)) != 0)
        return error;
    platform::setTcpNoDelay(fd); // small answers should not wait for more
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Both fields are copied without htonl or htons, so target must hold them in network byte
    // order.
    address.sin_addr.s_addr = target.address;
    address.sin_port = target.port;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        isConnected = true;
        return 0;
    }
    // EINPROGRESS also returns 0, but isConnected stays false.
    return errno == EINPROGRESS ? 0 : platform::lastError();
}

uint32_t ApRelayTarget::openUdp() {
    uint32_t error = 0;
    fd = platform::createUdpSocket(error);
    if (fd == platform::kInvalidSocket)
        return error;
    isConnected = true;
    return platform::setNonBlocking(fd, true);
}

uint32_t ApRelayTarget::finishConnect() {
    int result = 0;
    socklen_t length = sizeof result;
    // SO_ERROR reads 0 while a connect is still pending, so asking before the socket is writable
    // would look like success.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
        return platform::lastError();
    if (result != 0)
        return platform::windowsErrorFromErrno(result);
    isConnected = true;
    return 0;
}

long ApRelayTarget::send(const uint8_t* data, size_t size, uint32_t& error) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a process-ending SIGPIPE.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0)
        return static_cast<long>(sent);
    // 0 means nothing was taken: the caller keeps the bytes and tries again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    error = platform::lastError();
    return -1;
}

long ApRelayTarget::receive(uint8_t* buffer, size_t capacity, uint32_t& error) {
    return platform::receiveNow(fd, buffer, capacity, error);
}

void ApRelayTarget::close() {
    if (fd != platform::kInvalidSocket)
        platform::closeSocket(fd);
    fd = platform::kInvalidSocket;
    isConnected = false;
}

} // namespace testap
