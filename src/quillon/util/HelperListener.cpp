#include "quillon/util/HelperListener.h"

#include "quillon/core/HelperEvent.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binds (and for a stream, listens); the step that failed, or None.
HelperListenerStep bindSocket(int fd, int type, const std::string& address, uint16_t port, int backlog,
                              uint16_t* bound) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        errno = EINVAL;
        return HelperListenerStep::Bind;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return HelperListenerStep::Bind;
    if (type == SOCK_STREAM && listen(fd, backlog) != 0)
        return HelperListenerStep::Listen;
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    *bound = ntohs(local.sin_port);
    return HelperListenerStep::None;
}

} // namespace

HelperListenerStep helper_listener_open(HelperListener& listener, int type, const std::string& address,
                                        uint16_t port, int backlog, event_callback_fn callback, int* error) {
    listener.socket = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    HelperListenerStep failed = HelperListenerStep::Bind;
    if (listener.socket >= 0)
        failed = bindSocket(listener.socket, type, address, port, backlog, &listener.port);
    if (failed == HelperListenerStep::None) {
        listener.event =
            event_new(helper_event_base(), listener.socket, EV_READ | EV_PERSIST, callback, nullptr);
        if (listener.event == nullptr || event_add(listener.event, nullptr) != 0)
            failed = HelperListenerStep::Event;
    }
    *error = errno;
    if (failed != HelperListenerStep::None)
        helper_listener_close(listener);
    return failed;
}

void helper_listener_close(HelperListener& listener) {
    if (listener.event != nullptr)
        event_free(listener.event);
    listener.event = nullptr;
    if (listener.socket >= 0)
        close(listener.socket);
    listener.socket = -1;
    listener.port = 0;
}
