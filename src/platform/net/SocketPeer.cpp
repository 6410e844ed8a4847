#include "platform/net/SocketPeer.h"

#include "platform/process/Process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

namespace {

bool isLoopback(const sockaddr_in& address) {
    return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

// Opens a sock_diag socket and sends it the request; the socket, or -1 with errno.
int askSockDiag(inet_diag_req_v2 request, uint16_t flags) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    // The kernel answers at once; the time-out only bounds a kernel that does not.
    const timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    message.header.nlmsg_seq = 1;
    message.request = request;
    message.request.idiag_states = ~0u;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message)) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Asks the kernel for the one socket of the family and protocol with this exact four-tuple (seen from
// its own side); an IPv6 socket holds IPv4 addresses in their mapped form.
bool querySocket(int family, int protocol, const sockaddr_in& own, const sockaddr_in& remote,
                 SocketPeer& out) {
    // The kernel's UDP look-up is the receiving one: it takes the socket's own end as the
    // destination.
    const sockaddr_in& source = protocol == IPPROTO_UDP ? remote : own;
    const sockaddr_in& destination = protocol == IPPROTO_UDP ? own : remote;
    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<uint8_t>(family);
    request.sdiag_protocol = static_cast<uint8_t>(protocol);
    request.id.idiag_sport = source.sin_port;
    request.id.idiag_dport = destination.sin_port;
    const int at = family == AF_INET ? 0 : 3;
    request.id.idiag_src[at] = source.sin_addr.s_addr;
    request.id.idiag_dst[at] = destination.sin_addr.s_addr;
    if (family == AF_INET6) {
        request.id.idiag_src[2] = htonl(0xFFFF);
        request.id.idiag_dst[2] = htonl(0xFFFF);
    }
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    errno = 0;
    const int fd = askSockDiag(request, 0);
    if (fd < 0)
        return false;
    bool found = false;
    alignas(nlmsghdr) char answer[8192];
    const ssize_t got = recv(fd, answer, sizeof answer, 0);
    const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (got > 0 && NLMSG_OK(header, static_cast<size_t>(got))) {
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            out.uid = diag->idiag_uid;
            out.inode = diag->idiag_inode;
            found = true;
        } else if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            errno = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        }
    }
    if (!found && errno == 0)
        errno = ENOENT;
    close(fd);
    return found;
}

// Whether a socket bound to this local address (v4, or v6 words) may send from the IPv4 address:
// the same address, the wildcard, or an IPv6 socket's wildcard or mapped form of it.
bool coversAddress(int family, const uint32_t bound[4], uint32_t address) {
    if (family == AF_INET)
        return bound[0] == address || bound[0] == 0;
    if (bound[0] != 0 || bound[1] != 0)
        return false;
    return (bound[2] == 0 && bound[3] == 0) || (bound[2] == htonl(0xFFFF) && bound[3] == address);
}

// The owners of every UDP socket of the family whose own end could be the sender's; false with
// errno when the kernel's list could not be read whole.
bool udpOwnersAt(int family, const sockaddr_in& sender, std::vector<uint32_t>& owners) {
    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<uint8_t>(family);
    request.sdiag_protocol = IPPROTO_UDP;
    // The kernel lists only the sockets of this local port.
    request.id.idiag_sport = sender.sin_port;
    errno = 0;
    const int fd = askSockDiag(request, NLM_F_DUMP);
    if (fd < 0)
        return false;
    bool done = false;
    alignas(nlmsghdr) char answer[16384];
    ssize_t got = 0;
    while (!done && (got = recv(fd, answer, sizeof answer, 0)) > 0) {
        size_t left = static_cast<size_t>(got);
        for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
                    errno = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
                got = -1;
                break;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (diag->id.idiag_sport == sender.sin_port &&
                coversAddress(family, diag->id.idiag_src, sender.sin_addr.s_addr))
                owners.push_back(diag->idiag_uid);
        }
        if (got < 0)
            break;
    }
    if (!done && errno == 0)
        errno = EIO;
    close(fd);
    return done;
}

bool holdsSocket(int pid, const std::string& target) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr)
        return false;
    bool holds = false;
    while (const dirent* entry = readdir(entries)) {
        char link[64];
        const ssize_t size = readlinkat(dirfd(entries), entry->d_name, link, sizeof link);
        if (size > 0 && target.compare(0, std::string::npos, link, static_cast<size_t>(size)) == 0) {
            holds = true;
            break;
        }
    }
    closedir(entries);
    return holds;
}

std::string socketLink(uint64_t inode) {
    return "socket:[" + std::to_string(inode) + "]";
}

// Every process with a descriptor on the socket of this inode.
void findHolders(uint64_t inode, SocketPeer& out) {
    const std::string target = socketLink(inode);
    for (const int pid : runningProcessIds()) {
        if (holdsSocket(pid, target)) {
            out.processIds.push_back(pid);
            out.executables.push_back(executablePath(pid));
        }
    }
}

// A socket its process closed lingers in the kernel's table without an inode, and names no one.
bool stillOpen(const SocketPeer& out) {
    if (out.inode != 0)
        return true;
    errno = ENOENT;
    return false;
}

} // namespace

bool loopbackPeerSocket(int socket, SocketPeer& out) {
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t localSize = sizeof local;
    socklen_t remoteSize = sizeof remote;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0)
        return false;
    if (local.sin_family != AF_INET || remote.sin_family != AF_INET || !isLoopback(remote)) {
        errno = EAFNOSUPPORT;
        return false;
    }
    // The peer's own socket has the remote end as its source.
    return querySocket(AF_INET, IPPROTO_TCP, remote, local, out) ||
           querySocket(AF_INET6, IPPROTO_TCP, remote, local, out);
}

bool loopbackDatagramSender(const Ipv4Endpoint& sender, const Ipv4Endpoint& receiver, SocketPeer& out) {
    out = SocketPeer();
    const sockaddr_in own = toSockaddr(sender);
    const sockaddr_in remote = toSockaddr(receiver);
    if (!isLoopback(own)) {
        errno = EAFNOSUPPORT;
        return false;
    }
    // The IPv4 look-up also finds dual-stack IPv6 sockets.
    return querySocket(AF_INET, IPPROTO_UDP, own, remote, out);
}

bool redirectedDatagramSocket(const Ipv4Endpoint& sender, const Ipv4Endpoint& originalDestination,
                              SocketPeer& out) {
    out = SocketPeer();
    return querySocket(AF_INET, IPPROTO_UDP, toSockaddr(sender), toSockaddr(originalDestination), out) &&
           stillOpen(out);
}

bool udpSocketOwnersAt(const Ipv4Endpoint& sender, std::vector<uint32_t>& owners) {
    owners.clear();
    const sockaddr_in own = toSockaddr(sender);
    return udpOwnersAt(AF_INET, own, owners) && udpOwnersAt(AF_INET6, own, owners);
}

bool redirectedSocket(const Ipv4Endpoint& source, const Ipv4Endpoint& original, SocketPeer& out) {
    out = SocketPeer();
    const sockaddr_in own = toSockaddr(source);
    const sockaddr_in remote = toSockaddr(original);
    return (querySocket(AF_INET, IPPROTO_TCP, own, remote, out) ||
            querySocket(AF_INET6, IPPROTO_TCP, own, remote, out)) &&
           stillOpen(out);
}

bool loopbackPeer(int socket, SocketPeer& out) {
    out = SocketPeer();
    if (!loopbackPeerSocket(socket, out))
        return false;
    findHolders(out.inode, out);
    return true;
}

} // namespace platform
