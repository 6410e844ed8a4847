/*
 * Offers the single steps of a listening socket, plus a receive and an accept that do not wait,
 * for a caller that does its own polling. A listener goes through setReuseAddress, bindSocket and
 * listenSocket in that order, then acceptNow, which switches it to non-blocking itself. No state
 * is kept between calls.
 */
#include "platform/net/SocketBind.h"

#include "platform/net/Socket.h"
#include "platform/system/SystemError.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

namespace {

constexpr uint32_t kSocketAccessDenied = 10013; // WSAEACCES

} // namespace

// On a little-endian machine port 80, 0x0050, becomes 0x5000, which reads as 20480, so a converted
// value must not be converted again or printed as it is.
uint16_t portToNetwork(uint16_t port) {
    return htons(port);
}

uint16_t portFromNetwork(uint16_t port) {
    return ntohs(port);
}

uint32_t addressToNetwork(uint32_t address) {
    return htonl(address);
}

uint32_t addressFromNetwork(uint32_t address) {
    return ntohl(address);
}

uint32_t bindSocket(int socket, const Ipv4Endpoint& local) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = local.address;
    address.sin_port = local.port;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 0;
    // Winsock reports a refused bind as its own access error, not the file-system one.
    return errno == EACCES || errno == EPERM ? kSocketAccessDenied : lastError();
}

uint32_t setReuseAddress(int socket) {
    const int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : lastError();
}

// The header states the number without including the socket headers; the build stops here on a
// system whose SOMAXCONN differs.
static_assert(kMaxListenBacklog == SOMAXCONN);

uint32_t listenSocket(int socket, int backlog) {
    return ::listen(socket, backlog) == 0 ? 0 : lastError();
}

uint32_t setNonBlocking(int socket, bool on) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0)
        return lastError();
    const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (wanted != flags && fcntl(socket, F_SETFL, wanted) != 0)
        return lastError();
    return 0;
}

int receiveNow(int socket, void* buffer, std::size_t capacity, uint32_t& error) {
    for (;;) {
        // MSG_DONTWAIT covers this one call, so the socket itself may be blocking or not. Only an
        // interrupted call is repeated; an empty queue ends as an error.
        const ssize_t got = ::recv(socket, buffer, capacity, MSG_DONTWAIT);
        if (got >= 0) {
            error = 0;
            return static_cast<int>(got);
        }
        if (errno != EINTR) {
            error = lastError();
            return -1;
        }
    }
}

int acceptNow(int listener, Ipv4Endpoint& peer, uint32_t& error) {
    // A connection may go away between a readiness report and accept, so the listener itself must not
    // block; the new socket does not inherit the flag.
    if ((error = setNonBlocking(listener, true)) != 0)
        return kInvalidSocket;
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            peer = Ipv4Endpoint{address.sin_addr.s_addr, address.sin_port};
            error = 0;
            return fd;
        }
        // Unlike in acceptConnection, a connection aborted before accept is reported to the caller
        // here, and peer stays as it was.
        if (errno != EINTR) {
            error = lastError();
            return kInvalidSocket;
        }
    }
}

} // namespace platform
