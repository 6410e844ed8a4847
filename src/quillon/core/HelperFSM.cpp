#include "quillon/core/HelperFSM.h"

#include "base/log/Logger.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/core/Quillon.h"

#include <event2/event.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Set by the control side, cleared by the loop after it acted on a bit.
std::atomic<uint32_t> flags{0};
// The control side writes into the first, the loop reads the second. The lock keeps the first from
// being closed (and its number reused) while another thread writes into it; it is held only around
// a send that cannot block.
std::mutex wakeLock;
int wakeFd = -1;
int readFd = -1;
struct event* readEvent = nullptr;

void onWake(evutil_socket_t socket, short, void*) {
    char byte = 0;
    while (recv(socket, &byte, 1, MSG_DONTWAIT) > 0) {
    }
    if ((flags.load() & HELPER_FSM_STOP) != 0 && quillon_status(SERVICE_STOP_PENDING, 0)) {
        event_base_loopbreak(helper_event_base());
        flags.fetch_and(~HELPER_FSM_STOP);
        LOG_INFO("SERVICE STOPPING");
    }
    if ((flags.load() & HELPER_FSM_STARTED) != 0 && quillon_status(SERVICE_RUNNING, 0)) {
        flags.fetch_and(~HELPER_FSM_STARTED);
        LOG_INFO("SERVICE STARTED");
    }
}

void closePair() {
    {
        std::lock_guard<std::mutex> guard(wakeLock);
        if (wakeFd >= 0)
            close(wakeFd);
        wakeFd = -1;
    }
    if (readFd >= 0)
        close(readFd);
    readFd = -1;
}

} // namespace

int helper_fsm_init() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        LOG_ERROR("Could not create socketpair");
        return -1;
    }
    readFd = pair[1];
    readEvent = event_new(helper_event_base(), readFd, EV_READ | EV_PERSIST, onWake, nullptr);
    if (readEvent == nullptr || event_add(readEvent, nullptr) != 0) {
        LOG_ERROR("Could not add event");
        if (readEvent != nullptr)
            event_free(readEvent);
        readEvent = nullptr;
        close(pair[0]);
        closePair();
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(wakeLock);
        wakeFd = pair[0];
    }
    // A request made before the pair existed has only set its bit: act on it now.
    if (flags.load() != 0)
        helper_fsm_signal(0);
    return 0;
}

void helper_fsm_fini() {
    if (readEvent != nullptr)
        event_free(readEvent);
    readEvent = nullptr;
    closePair();
    flags.store(0);
}

void helper_fsm_signal(uint32_t bits) {
    flags.fetch_or(bits);
    std::lock_guard<std::mutex> guard(wakeLock);
    if (wakeFd < 0)
        return;
    const char byte = '?';
    // A full pair already holds a wake-up; losing this byte loses nothing.
    while (send(wakeFd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}
