/*
 * Wraps the IPv4 UDP socket calls, handing failures back as numbers from lastError() and repeating
 * sends and receives that a signal interrupted. A caller creates the socket, allows broadcasts if
 * it needs them, then moves one datagram per call. Nothing is kept here between calls.
 */
#include "platform/net/Datagram.h"

#include "platform/net/Socket.h"
#include "platform/system/SystemError.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace platform {

int createUdpSocket(uint32_t& error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    error = fd < 0 ? lastError() : 0;
    return fd < 0 ? kInvalidSocket : fd;
}

uint32_t setBroadcast(int socket, bool on) {
    const int value = on ? 1 : 0;
    return ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0 ? 0 : lastError();
}

int receiveDatagram(int socket, void* buffer, std::size_t capacity, Ipv4Endpoint& from, bool& truncated,
                    uint32_t& error) {
    for (;;) {
        // Built afresh for each attempt, as recvmsg() writes the sender, its size and the flags
        // into these structures.
        sockaddr_in sender{};
        iovec part{buffer, capacity};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // MSG_TRUNC makes the result the datagram's real length, so a cut one can be told.
        const ssize_t length = ::recvmsg(socket, &message, MSG_TRUNC);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            error = lastError();
            return -1;
        }
        from = Ipv4Endpoint{sender.sin_addr.s_addr, sender.sin_port};
        // A 1500-byte datagram received into 512 bytes returns 1500 with truncated set, so the
        // result must not be taken as the count of bytes stored.
        truncated = (message.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(length) > capacity;
        error = 0;
        // A result of 0 is an empty datagram, not the end of a stream.
        return length > INT_MAX ? INT_MAX : static_cast<int>(length);
    }
}

int sendDatagram(int socket, const void* data, std::size_t size, const Ipv4Endpoint& to, uint32_t& error) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = to.address;
    target.sin_port = to.port;
    for (;;) {
        const ssize_t sent = ::sendto(socket, data, size, MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&target), sizeof target);
        if (sent >= 0) {
            error = 0;
            return static_cast<int>(sent);
        }
        if (errno != EINTR) {
            error = lastError();
            return -1;
        }
    }
}

} // namespace platform
