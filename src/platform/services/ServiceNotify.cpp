/*
 * Reports a service's readiness over two separate channels, each named by an environment variable:
 * a datagram to a notification socket and a pid file for this platform's own service manager. When
 * its variable is unset or empty, either function does nothing and returns true.
 */
#include "platform/services/ServiceNotify.h"

#include "platform/services/Services.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform {

bool notifyServiceManager(const std::string& text) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || name[0] == '\0')
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t nameLength = std::strlen(name);
    // A name shorter than sun_path leaves at least one zero from the cleared address behind it,
    // which ends a file system path.
    if ((name[0] != '/' && name[0] != '@') || nameLength >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name, nameLength);
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    // The exact length matters for an abstract name, where trailing zeros would be part of the
    // name: "@abc" counts four bytes after the family field.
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

bool tellServiceReady() {
    const char* path = std::getenv(kServiceReadyVariable);
    if (path == nullptr || path[0] == '\0')
        return true;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so no
    // other file is truncated through one.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Whoever asks the service manager reads it, whatever umask the service got.
    const std::string pid = std::to_string(getpid());
    const bool written =
        fchmod(fd, 0644) == 0 && write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    // close stands first so that it runs even when the write failed.
    return close(fd) == 0 && written;
}

} // namespace platform
