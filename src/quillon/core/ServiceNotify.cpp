/*
 * Sends the text as a single datagram through a socket opened for this call alone, without waiting
 * when the receiver's queue is full.
 */
#include "quillon/core/ServiceNotify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool helper_notify(const std::string& text) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || name[0] == '\0')
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t nameLength = std::strlen(name);
    // The name must be shorter than sun_path, so the zeroed byte after a file path remains as its
    // terminator.
    if ((name[0] != '/' && name[0] != '@') || nameLength >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name, nameLength);
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    // Every byte counted here belongs to an abstract name, so passing the whole structure's size
    // would name another socket. "@abc" becomes a zero byte and "abc", four bytes after the
    // offset.
    const socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + nameLength);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t sent = -1;
    do {
        sent = sendto(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(&address), addressLength);
    } while (sent < 0 && errno == EINTR);
    close(fd);
    return sent == static_cast<ssize_t>(text.size());
}
