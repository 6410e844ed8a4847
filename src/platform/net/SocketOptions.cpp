/*
 * Sets kernel options on a socket, most of them for TCP, and gives 0 or the refusal as a Windows
 * error number.
 */
#include "platform/net/SocketOptions.h"

#include "platform/system/SystemError.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

uint32_t setTcpNoDelay(int socket) {
    const int on = 1;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        return windowsErrorFromErrno(errno);
    return 0;
}

uint32_t setResetOnClose(int socket, bool on) {
    // On with zero seconds makes close reset the connection; {0, 0} turns lingering off again.
    const linger reset{on ? 1 : 0, 0};
    if (::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)) != 0)
        return windowsErrorFromErrno(errno);
    return 0;
}

uint32_t setUnsentLimit(int socket, int bytes) {
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof(bytes)) != 0)
        return windowsErrorFromErrno(errno);
    return 0;
}

uint32_t setCorked(int socket, bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof(value)) != 0)
        return windowsErrorFromErrno(errno);
    return 0;
}

uint32_t setKeepAlive(int socket, int seconds, int unanswered) {
    const int on = 1;
    // The timings go first, so that probing starts with them in place; a refusal stops the chain
    // but leaves the earlier ones set. With 10 seconds and 3 probes, a silent peer is probed at
    // 10, 20 and 30 seconds and given up at about 40.
    if (::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof(seconds)) != 0 ||
        ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof(seconds)) != 0 ||
        ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &unanswered, sizeof(unanswered)) != 0 ||
        ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0)
        return windowsErrorFromErrno(errno);
    return 0;
}

} // namespace platform
