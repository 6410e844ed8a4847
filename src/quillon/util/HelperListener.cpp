/*
 * Opens, accepts on and closes the IPv4 sockets that the service's event loop watches. Opening
 * binds the socket first and adds its persistent read event last, and a failure on the way is
 * undone by the same close function that callers use. When accepting runs out of descriptors or
 * memory, it takes the read event off the loop and arms a one-shot timer, whose callback adds the
 * event again. That timer keeps the listener's address, so the struct must not move or die before
 * it is closed.
 */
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
        // inet_pton returns 0 for malformed text without setting errno, so the caller would
        // otherwise report a stale reason.
        errno = EINVAL;
        return HelperListenerStep::Bind;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return HelperListenerStep::Bind;
    if (type == SOCK_STREAM && listen(fd, backlog) != 0)
        return HelperListenerStep::Listen;
    // With port 0 the kernel picks the port at bind, so the real number has to be read back.
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    *bound = ntohs(local.sin_port);
    return HelperListenerStep::None;
}

void resumeAccepting(evutil_socket_t, short, void* argument) {
    auto* listener = static_cast<HelperListener*>(argument);
    if (listener->event != nullptr)
        event_add(listener->event, nullptr);
}

bool outOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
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
    // errno is saved before this cleanup, which may change it. After success the saved value means
    // nothing; only the returned step counts.
    if (failed != HelperListenerStep::None)
        helper_listener_close(listener);
    return failed;
}

int helper_listener_accept(HelperListener& listener, int pauseMs, bool* exhausted) {
    *exhausted = false;
    const int socket = accept4(listener.socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket >= 0 || !outOfResources(errno))
        return socket;
    // The event calls below may change errno, so the accept error is kept and put back for the
    // caller.
    const int error = errno;
    if (listener.resume == nullptr)
        listener.resume = evtimer_new(helper_event_base(), resumeAccepting, &listener);
    // tv_usec must stay below a million: 250 ms becomes {0, 250000} and 1500 ms becomes {1,
    // 500000}.
    const timeval pause{pauseMs / 1000, (pauseMs % 1000) * 1000};
    // Without the timer the listener stays watched: better a busy loop than a deaf service.
    if (listener.resume != nullptr && event_del(listener.event) == 0)
        evtimer_add(listener.resume, &pause);
    *exhausted = true;
    errno = error;
    return -1;
}

void helper_listener_close(HelperListener& listener) {
    // Both events are freed before the descriptor is closed, since the kernel may hand its number
    // out again at once. The fields are reset so that a second close does nothing.
    if (listener.resume != nullptr)
        event_free(listener.resume);
    listener.resume = nullptr;
    if (listener.event != nullptr)
        event_free(listener.event);
    listener.event = nullptr;
    if (listener.socket >= 0)
        close(listener.socket);
    listener.socket = -1;
    listener.port = 0;
}
