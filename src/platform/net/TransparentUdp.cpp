/*
 * Receives UDP datagrams together with the address they were first sent to, and sends datagrams
 * under a source address the caller picks. Both directions start from transparentSocket; the
 * receiver stays open for many datagrams, while a sending socket lives for one call. Errors travel
 * in errno, so the cleanup paths save it around close, which may overwrite it.
 */
#include "platform/net/TransparentUdp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// A UDP socket with IP_TRANSPARENT bound to `at`; -1 with errno.
int transparentSocket(const Ipv4Endpoint& at, int extraFlags, bool reuse) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | extraFlags, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    const sockaddr_in address = toSockaddr(at);
    // Both options must be in place before bind: without IP_TRANSPARENT the kernel refuses an
    // address that is not local, and SO_REUSEADDR has to be set by then to let bind share one.
    if (setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof on) != 0 ||
        (reuse && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

int openTransparentUdpReceiver(const Ipv4Endpoint& at) {
    const int fd = transparentSocket(at, SOCK_NONBLOCK, false);
    const int on = 1;
    if (fd >= 0 && setsockopt(fd, SOL_IP, IP_RECVORIGDSTADDR, &on, sizeof on) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

ssize_t receiveRedirectedDatagram(int socket, void* buffer, size_t size, Ipv4Endpoint& source,
                                  Ipv4Endpoint& originalDestination) {
    sockaddr_in from{};
    iovec data{buffer, size};
    // Raw bytes read through cmsghdr pointers, hence the alignment. CMSG_SPACE counts the header
    // and padding around one sockaddr_in.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sockaddr_in))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(socket, &message, MSG_DONTWAIT);
    if (got < 0)
        return -1;
    source = {from.sin_addr.s_addr, from.sin_port};
    originalDestination = boundEndpoint(socket);
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level != SOL_IP || entry->cmsg_type != IP_ORIGDSTADDR)
            continue;
        sockaddr_in original{};
        std::memcpy(&original, CMSG_DATA(entry), sizeof original);
        originalDestination = {original.sin_addr.s_addr, original.sin_port};
    }
    return got;
}

bool sendDatagramFrom(const Ipv4Endpoint& from, const Ipv4Endpoint& to, const void* bytes, size_t length,
                      uint32_t mark) {
    // Another of these sockets may be bound to the same source for a reply of its own.
    const int fd = transparentSocket(from, 0, true);
    if (fd < 0)
        return false;
    const sockaddr_in address = toSockaddr(to);
    // The mark goes on before the send, because the packet takes it from the socket. If setting it
    // fails, the && stops here and nothing leaves unmarked.
    const bool sent = (mark == 0 || setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0) &&
                      sendto(fd, bytes, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
                             sizeof address) == static_cast<ssize_t>(length);
    const int error = errno;
    close(fd);
    errno = error;
    return sent;
}

Ipv4Endpoint boundEndpoint(int socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // The family check keeps the name of an IPv6 socket from being read as an IPv4 address.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET)
        return {};
    return {address.sin_addr.s_addr, address.sin_port};
}

} // namespace platform
