#include "quillon/console/HelperRemoteLog.h"

#include "base/log/Logger.h"
#include "quillon/util/HelperListener.h"
#include "quillon/util/QuillonSettings.h"

#include <event2/event.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

HelperListener receiver;

void onDatagram(evutil_socket_t socket, short, void*) {
    char datagram[1024];
    const ssize_t got = recv(socket, datagram, sizeof datagram, MSG_TRUNC);
    if (got < 0) {
        if (errno != EAGAIN && errno != EINTR)
            LOG_ERROR("Could not receive data");
        return;
    }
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
