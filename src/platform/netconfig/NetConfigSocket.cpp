/*
 * Carries rtnetlink requests over a libmnl socket and feeds the answers to a handler. The
 * constructor keeps its errno in failure, which exchange returns before it touches the socket.
 * Each request gets a new number from a counter shared by the process, and mnl_cb_run checks it
 * and the port id against the answers.
 */
#include "platform/netconfig/NetConfigSocket.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <vector>

namespace platform {
namespace {

constexpr int kAnswerTimeoutSeconds = 5;

unsigned nextSequence() {
    static std::atomic<unsigned> sequence{static_cast<unsigned>(time(nullptr))};
    // Relaxed order is enough, since the numbers only have to differ and guard no other data.
    return sequence.fetch_add(1, std::memory_order_relaxed);
}

int callHandler(const nlmsghdr* message, void* data) {
    const auto* handler = static_cast<const NetConfigSocket::Handler*>(data);
    return (*handler)(message) ? MNL_CB_OK : MNL_CB_STOP;
}

} // namespace

NetConfigSocket::NetConfigSocket() {
    socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (socket == nullptr) {
        failure = errno;
        return;
    }
    timeval limit{kAnswerTimeoutSeconds, 0};
    if (setsockopt(mnl_socket_get_fd(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) != 0)
        failure = errno;
}

NetConfigSocket::~NetConfigSocket() {
    if (socket != nullptr)
        mnl_socket_close(socket);
}

int NetConfigSocket::exchange(nlmsghdr* request, const Handler& handler) {
    if (failure != 0)
        return failure;
    const unsigned sequence = nextSequence();
    request->nlmsg_seq = sequence;
    if (mnl_socket_sendto(socket, request, request->nlmsg_len) < 0)
        return errno;
    std::vector<char> buffer(kBufferSize);
    const unsigned portId = mnl_socket_get_portid(socket);
    for (;;) {
        const ssize_t got = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // An expired SO_RCVTIMEO shows up as EAGAIN. The limit holds for each receive, so a
            // dump in many parts may take longer in all.
            return errno == EAGAIN ? ETIME : errno;
        }
        // mnl_cb_run sets errno to the kernel's error when it answers with one.
        errno = 0;
        const int result = mnl_cb_run(buffer.data(), static_cast<size_t>(got), sequence, portId, callHandler,
                                      const_cast<Handler*>(&handler));
        // EPROTO steps in when no errno was left, so that a failure is never returned as 0.
        if (result == MNL_CB_ERROR)
            return errno != 0 ? errno : EPROTO;
        // The acknowledgement, the end of a dump and a handler that returned false all arrive as
        // MNL_CB_STOP; otherwise more is to be read.
        if (result == MNL_CB_STOP)
            return 0;
    }
}

} // namespace platform
