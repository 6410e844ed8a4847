/*
 * Packs proxy-script requests into single datagrams, unpacks them again, and moves them over a
 * socket with a size limit that both directions enforce. Because each message is one datagram, no
 * length prefix or reassembly is needed.
 */
#include "platform/proxy/ProxyScriptMessages.h"

#include "platform/net/Socket.h"
#include "platform/system/Clock.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform::proxyscript {

std::string request(char kind, const std::vector<std::string>& arguments) {
    // Kind 'N' with "a" and "b" gives five bytes: N, a, NUL, b, NUL. An argument holding a NUL
    // would be split in two by arguments().
    std::string message(1, kind);
    for (const std::string& argument : arguments) {
        message += argument;
        message += '\0';
    }
    return message;
}

bool arguments(const std::string& message, std::vector<std::string>& out) {
    out.clear();
    if (message.empty() || (message.size() > 1 && message.back() != '\0'))
        return false;
    size_t start = 1;
    while (start < message.size()) {
        const size_t end = message.find('\0', start);
        out.push_back(message.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool send(int socket, const std::string& message) {
    if (message.size() > kMessageLimit)
        return false;
    ssize_t sent;
    do
        sent = ::send(socket, message.data(), message.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(message.size());
}

bool receive(int socket, std::string& message) {
    // The spare byte and MSG_TRUNC, which reports the datagram's full length, let an overlong
    // message be refused instead of cut short.
    char buffer[kMessageLimit + 1];
    ssize_t got;
    do
        got = ::recv(socket, buffer, sizeof(buffer), MSG_TRUNC);
    while (got < 0 && errno == EINTR);
    // Zero means the peer has closed, so a received message has at least its kind byte.
    if (got <= 0 || static_cast<size_t>(got) > kMessageLimit)
        return false;
    message.assign(buffer, static_cast<size_t>(got));
    return true;
}

bool receiveBefore(int socket, long long deadline, std::string& message) {
    const long long left = deadline - Clock::current().monotonicMilliseconds();
    uint32_t error = 0;
    return left > 0 && waitReadable(socket, static_cast<int>(left), nullptr, error) == WaitResult::Ready &&
           receive(socket, message);
}

} // namespace platform::proxyscript
