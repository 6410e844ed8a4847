#include "quillon/console/HelperRemoteLog.h"

#include "base/log/Logger.h"
#include "quillon/console/HelperCounter.h"
#include "quillon/util/HelperListener.h"
#include "quillon/util/LogRateLimit.h"
#include "quillon/util/QuillonSettings.h"

#include <event2/event.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

HelperListener receiver;
// Anyone on the machine may send to the port: a line per datagram would let him rotate root's log
// away. Ten lines a minute show that datagrams arrive; the rest are counted ("remote.unlogged").
LogRateLimit receivedLog(10, 60000);

void onDatagram(evutil_socket_t socket, short, void*) {
    char datagram[1024];
    const ssize_t got = recv(socket, datagram, sizeof datagram, MSG_TRUNC);
    if (got < 0) {
        if (errno != EAGAIN && errno != EINTR)
            LOG_ERROR("Could not receive data");
        return;
    }
    unsigned dropped = 0;
    if (!receivedLog.allow(&dropped)) {
        helper_counter_add("remote.unlogged");
        return;
    }
    if (dropped > 0)
        LOG_INFO("%u LINES NOT LOGGED", dropped);
    LOG_INFO("Received message: %d bytes", static_cast<int>(got));
}

} // namespace

int helper_remote_init() {
    const QuillonSettings& settings = quillon_settings();
    int error = 0;
    switch (helper_listener_open(receiver, SOCK_DGRAM, settings.remoteAddress, settings.remotePort, 0,
                                 onDatagram, &error)) {
    case HelperListenerStep::None:
        return 0;
    case HelperListenerStep::Event:
        LOG_ERROR("Could not add event");
        return -1;
    default:
        LOG_ERROR("Could not bind remote socket, %d", error);
        return -1;
    }
}

void helper_remote_fini() {
    helper_listener_close(receiver);
}

uint16_t helper_remote_port() {
    return receiver.port;
}
