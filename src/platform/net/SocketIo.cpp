/*
 * Sends and receives bytes on sockets, giving failures as Windows error numbers. Sends and
 * receives that a signal interrupts are made again, so EINTR never reaches the caller. The sends
 * pass MSG_NOSIGNAL, so a peer that has gone gives an error instead of a SIGPIPE that could end
 * the process.
 */
#include "platform/net/SocketIo.h"

#include "platform/system/SystemError.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace platform {

uint32_t sendAll(int socket, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // What went out before the failure is not reported; the caller learns only the error.
            return windowsErrorFromErrno(errno);
        }
        // After a short send, say 4 of 10 bytes, the next one starts at byte 4 with 6 left.
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return 0;
}

int sendNow(int socket, const void* data, std::size_t size, uint32_t& error) {
    const iovec piece{const_cast<void*>(data), size};
    return sendPiecesNow(socket, &piece, 1, error);
}

int sendPiecesNow(int socket, const iovec* pieces, std::size_t count, uint32_t& error) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = count;
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return static_cast<int>(sent);
        // A full buffer is no failure, so error stays as the caller had it.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR) {
            error = windowsErrorFromErrno(errno);
            return -1;
        }
    }
}

int receiveSome(int socket, void* buffer, std::size_t capacity, uint32_t& error) {
    for (;;) {
        const ssize_t got = ::recv(socket, buffer, capacity, 0);
        if (got >= 0)
            return static_cast<int>(got);
        if (errno != EINTR) {
            error = windowsErrorFromErrno(errno);
            return -1;
        }
    }
}

int unreadBytes(int socket) {
    int count = 0;
    return ::ioctl(socket, FIONREAD, &count) == 0 ? count : 0;
}

} // namespace platform
