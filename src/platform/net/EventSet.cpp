/*
 * Keeps descriptors registered with one epoll instance and translates between its event bits and
 * PollRead and PollWrite. The tag given on registration is handed back unchanged with each ready
 * entry; it is neither followed nor freed here, so it must stay meaningful to the caller while
 * watched.
 */
#include "platform/net/EventSet.h"

#include "platform/net/SocketPoll.h"
#include "platform/system/SystemError.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace {

// Bounds one wait, not the set: with 300 descriptors ready, 256 are reported and the others are
// left for later waits.
constexpr int kEventsPerWait = 256;

uint32_t control(int set, int operation, int descriptor, void* tag, unsigned interest) {
    epoll_event event{};
    event.events =
        ((interest & PollRead) != 0 ? EPOLLIN : 0u) | ((interest & PollWrite) != 0 ? EPOLLOUT : 0u);
    event.data.ptr = tag;
    return epoll_ctl(set, operation, descriptor, &event) == 0 ? 0 : lastError();
}

} // namespace

EventSet::EventSet() : set(epoll_create1(EPOLL_CLOEXEC)) {
    if (set < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

EventSet::~EventSet() {
    ::close(set);
}

uint32_t EventSet::watch(int descriptor, void* tag, unsigned interest) {
    return control(set, EPOLL_CTL_ADD, descriptor, tag, interest);
}

// Replaces both tag and interest, so the tag must be passed again even when only the interest
// changes.
uint32_t EventSet::change(int descriptor, void* tag, unsigned interest) {
    return control(set, EPOLL_CTL_MOD, descriptor, tag, interest);
}

void EventSet::unwatch(int descriptor) {
    epoll_ctl(set, EPOLL_CTL_DEL, descriptor, nullptr);
}

bool EventSet::wait(int timeoutMs, std::vector<Ready>& ready, uint32_t& error) {
    ready.clear();
    epoll_event events[kEventsPerWait];
    const int count = epoll_wait(set, events, kEventsPerWait, timeoutMs < 0 ? -1 : timeoutMs);
    if (count < 0) {
        if (errno == EINTR)
            return true;
        error = lastError();
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t got = events[i].events;
        unsigned bits = 0;
        // Hang-ups and errors count as readable, so that the caller's next read meets them. Epoll
        // reports both even when no interest was asked for.
        if ((got & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0)
            bits |= PollRead;
        if ((got & (EPOLLOUT | EPOLLERR)) != 0)
            bits |= PollWrite;
        ready.push_back({events[i].data.ptr, bits});
    }
    return true;
}

} // namespace platform
