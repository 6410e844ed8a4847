/*
 * Creates, connects, listens on and accepts TCP sockets over IPv4, reporting errno failures as
 * Windows error numbers. Waiting goes through waitFor, a poll loop that works against a fixed
 * deadline and can watch an EventWaker beside the socket. connectWithTimeout runs startConnect,
 * waitFor and connectOutcome in that order; a caller with its own non-blocking socket can take the
 * same steps with waitWritable in between. listenTcp makes the descriptor that acceptConnection
 * takes. No state is kept here: descriptors are plain ints that the caller owns and closes.
 */
#include "platform/net/Socket.h"

#include "platform/system/SystemError.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace platform {

namespace {

constexpr uint32_t kTimedOut = 10060;    // WSAETIMEDOUT
constexpr uint32_t kInterrupted = 10004; // WSAEINTR: the wait was called off
constexpr uint32_t kNotConnected = 10057;
constexpr uint32_t kInvalidArgument = 10022; // WSAEINVAL

using Steady = std::chrono::steady_clock;

// Changes only O_NONBLOCK and keeps the other status flags; on false, errno still holds the reason
// for the caller.
bool setBlocking(int socket, bool blocking) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0)
        return false;
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return wanted == flags || fcntl(socket, F_SETFL, wanted) == 0;
}

// Milliseconds left until the deadline for poll, -1 for no deadline.
int remainingMs(bool forever, Steady::time_point deadline) {
    if (forever)
        return -1;
    // Rounds up, so 0.4 ms left becomes 1, not 0, and poll does not report a time-out before the
    // deadline. A deadline already past gives 0, a single look without waiting, never a negative
    // value, which would mean no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

// Polls the socket for events (and the waker for input) until one is ready or time is up.
WaitResult waitFor(int socket, short events, int timeoutMs, const EventWaker* waker, uint32_t& error) {
    const bool forever = timeoutMs < 0;
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    for (;;) {
        pollfd set[2] = {{socket, events, 0}, {waker != nullptr ? waker->fileDescriptor() : -1, POLLIN, 0}};
        const int ready = poll(set, waker != nullptr ? 2 : 1, remainingMs(forever, deadline));
        // A signal cut the wait short; the next round asks only for what is left until the
        // deadline, so repeated signals cannot stretch it.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            error = lastError();
            return WaitResult::Failed;
        }
        // Looked at before the socket, so a wake-up wins when both are ready in the same poll.
        if (waker != nullptr && (set[1].revents & POLLIN) != 0)
            return WaitResult::Woken;
        if (ready == 0)
            return WaitResult::TimedOut;
        // poll reports a descriptor that is not open through revents, not by failing, so the errno
        // is supplied here. Errors and hang-ups on the socket count as Ready.
        if ((set[0].revents & POLLNVAL) != 0) {
            error = windowsErrorFromErrno(EBADF);
            return WaitResult::Failed;
        }
        return WaitResult::Ready;
    }
}

} // namespace

int createTcpSocket(uint32_t& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    error = fd < 0 ? lastError() : 0;
    return fd < 0 ? kInvalidSocket : fd;
}

uint32_t startConnect(int socket, const Ipv4Endpoint& peer, bool& connected) {
    connected = false;
    const sockaddr_in address = toSockaddr(peer);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        connected = true;
        return 0;
    }
    // An interrupted connect goes on in the background just as with EINPROGRESS, so both return 0
    // with connected still false, and connectOutcome tells the result later.
    return errno == EINPROGRESS || errno == EINTR ? 0 : lastError();
}

uint32_t connectOutcome(int socket) {
    int pending = 0;
    socklen_t size = sizeof pending;
    // Reading SO_ERROR also clears it, so the reason of a failed connect can be fetched only once.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0)
        return lastError();
    if (pending != 0)
        return windowsErrorFromErrno(pending);
    // Writable without a pending error, yet make sure the connection stands.
    sockaddr_in connected{};
    socklen_t length = sizeof connected;
    return getpeername(socket, reinterpret_cast<sockaddr*>(&connected), &length) == 0 ? 0 : kNotConnected;
}

uint32_t connectWithTimeout(int socket, const Ipv4Endpoint& peer, int timeoutMs) {
    if (!setBlocking(socket, false))
        return lastError();
    bool connected = false;
    uint32_t result = startConnect(socket, peer, connected);
    if (result == 0 && !connected) {
        // A negative time-out becomes 0, since waitFor would take it as no limit. On Failed,
        // waitFor has already put the error in result, so neither branch below touches it.
        const WaitResult waited = waitFor(socket, POLLOUT, std::max(timeoutMs, 0), nullptr, result);
        if (waited == WaitResult::TimedOut)
            result = kTimedOut;
        else if (waited == WaitResult::Ready)
            result = connectOutcome(socket);
    }
    // Blocking mode is restored after a failure too, but a failed restore is reported only if the
    // connect succeeded, so the connect's own error is not lost.
    if (!setBlocking(socket, true) && result == 0)
        result = lastError();
    return result;
}

uint32_t setSocketTimeouts(int socket, int sendTimeoutMs, int receiveTimeoutMs) {
    const auto toTimeval = [](int ms) {
        timeval value{};
        // 1500 ms becomes 1 s and 500000 us; tv_usec has to stay below a million. Negative values
        // become 0, no limit.
        value.tv_sec = std::max(ms, 0) / 1000;
        value.tv_usec = (std::max(ms, 0) % 1000) * 1000;
        return value;
    };
    const timeval sendTimeout = toTimeval(sendTimeoutMs);
    const timeval receiveTimeout = toTimeval(receiveTimeoutMs);
    if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) != 0 ||
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout) != 0)
        return lastError();
    return 0;
}

uint32_t shutdownSocket(int socket, SocketShutdown how) {
    const int mode = how == SocketShutdown::Receive ? SHUT_RD
                     : how == SocketShutdown::Send  ? SHUT_WR
                                                    : SHUT_RDWR;
    return ::shutdown(socket, mode) == 0 ? 0 : lastError();
}

void closeSocket(int socket) {
    // The descriptor is gone after close even when it reports EINTR, so it is never retried.
    if (socket >= 0)
        ::close(socket);
}

uint32_t peerAddress(int socket, Ipv4Endpoint& out) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return lastError();
    out = Ipv4Endpoint{address.sin_addr.s_addr, address.sin_port};
    return 0;
}

uint32_t localAddress(int socket, Ipv4Endpoint& out) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return lastError();
    out = Ipv4Endpoint{address.sin_addr.s_addr, address.sin_port};
    return 0;
}

std::string ipv4Text(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

bool parseIpv4(const std::string& text, uint32_t& address) {
    in_addr value{};
    // inet_pton wants all four decimal parts, so "10.1" is refused; address is written only on
    // success.
    if (inet_pton(AF_INET, text.c_str(), &value) != 1)
        return false;
    address = value.s_addr;
    return true;
}

int listenTcp(const std::string& address, uint16_t port, uint32_t& error, int backlog) {
    Ipv4Endpoint endpoint{0, htons(port)};
    if (!parseIpv4(address, endpoint.address)) {
        error = kInvalidArgument;
        return kInvalidSocket;
    }
    const int fd = createTcpSocket(error);
    if (fd < 0)
        return kInvalidSocket;
    const int one = 1;
    const sockaddr_in local = toSockaddr(endpoint);
    // SO_REUSEADDR takes effect at bind, so it must be set first.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, backlog) != 0) {
        // Taken before close, which may overwrite errno.
        error = lastError();
        ::close(fd);
        return kInvalidSocket;
    }
    error = 0;
    return fd;
}

int acceptConnection(int listener, int timeoutMs, const EventWaker* waker, uint32_t& error) {
    const bool forever = timeoutMs < 0;
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    for (;;) {
        switch (waitFor(listener, POLLIN, remainingMs(forever, deadline), waker, error)) {
        case WaitResult::TimedOut:
            error = kTimedOut;
            return kInvalidSocket;
        case WaitResult::Woken:
            error = kInterrupted;
            return kInvalidSocket;
        case WaitResult::Failed:
            return kInvalidSocket;
        case WaitResult::Ready:
            break;
        }
        // Non-blocking, so a connection that went away between poll and accept cannot hang us.
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            setBlocking(fd, true);
            error = 0;
            return fd;
        }
        // These errors mean that no connection was pending, that one was lost or that a signal
        // came in, not that the listener failed; the loop waits again within the same deadline.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED && errno != EPROTO) {
            error = lastError();
            return kInvalidSocket;
        }
    }
}

WaitResult waitReadable(int socket, int timeoutMs, const EventWaker* waker, uint32_t& error) {
    return waitFor(socket, POLLIN, timeoutMs, waker, error);
}

WaitResult waitWritable(int socket, int timeoutMs, const EventWaker* waker, uint32_t& error) {
    return waitFor(socket, POLLOUT, timeoutMs, waker, error);
}

} // namespace platform
