/*
 * Listens on a netlink socket for the kernel's IPv4 route and address announcements. The
 * constructor subscribes, descriptor() gives the socket to the caller's poll, and drain() empties
 * the queue and boils it down to one yes or no. It does not say what changed, so the caller has to
 * look at the routes or addresses again.
 */
#include "platform/netconfig/RouteChangeMonitor.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

bool isIpv4Change(const nlmsghdr* message) {
    switch (message->nlmsg_type) {
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
    case RTM_NEWADDR:
    case RTM_DELADDR:
        break;
    default:
        return false;
    }
    // Both rtmsg and ifaddrmsg begin with their address family.
    if (mnl_nlmsg_get_payload_len(message) < 1)
        return false;
    return *static_cast<const unsigned char*>(mnl_nlmsg_get_payload(message)) == AF_INET;
}

} // namespace

RouteChangeMonitor::RouteChangeMonitor() {
    socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket == nullptr)
        throw std::runtime_error(std::string("route change monitor: ") + std::strerror(errno));
    // The groups are joined here; announcements made before this are not seen.
    if (mnl_socket_bind(socket, RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE, MNL_SOCKET_AUTOPID) != 0) {
        const int error = errno;
        // The destructor does not run when the constructor throws, so the socket is closed here,
        // after errno is saved.
        mnl_socket_close(socket);
        throw std::runtime_error(std::string("route change monitor: ") + std::strerror(error));
    }
}

RouteChangeMonitor::~RouteChangeMonitor() {
    mnl_socket_close(socket);
}

int RouteChangeMonitor::descriptor() const {
    return mnl_socket_get_fd(socket);
}

bool RouteChangeMonitor::drain() {
    bool changed = false;
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    for (;;) {
        // The socket is non-blocking, so an empty queue shows as an error (EAGAIN), which is the
        // usual way out of the loop.
        const ssize_t got = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Announcements lost for want of room, or one too long to read: assume the worst.
            if (errno == ENOBUFS || errno == ENOSPC) {
                changed = true;
                continue;
            }
            return changed;
        }
        int left = static_cast<int>(got);
        // One datagram can carry several messages; mnl_nlmsg_next() lowers left as it steps over
        // them.
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); mnl_nlmsg_ok(message, left);
             message = mnl_nlmsg_next(message, &left)) {
            if (isIpv4Change(message))
                changed = true;
        }
    }
}

} // namespace platform
