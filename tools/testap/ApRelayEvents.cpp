/*
 * Waits on two epoll sets, one nested in the other. Sockets to read sit in the read set, which is
 * itself one entry of the main set beside the waker and the sockets waiting for room. Taking that
 * entry out silences reading for every socket while room and waker events still arrive.
 */
#include "testap/ApRelayEvents.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testap {

namespace {

constexpr int kEventsPerWait = 256;

// Tags of the main set beside the sockets' own.
char wakerTag;
// Only the addresses of these two are used, to tell their events from those of sockets.
char readSetTag;

void control(int set, int operation, int fd, void* tag, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = tag;
    epoll_ctl(set, operation, fd, &event);
}

} // namespace

ApRelayEvents::ApRelayEvents(const platform::EventWaker& waker)
    : readSet(epoll_create1(EPOLL_CLOEXEC)), mainSet(epoll_create1(EPOLL_CLOEXEC)) {
    // The destructor does not run when a constructor throws, so whichever set was opened is closed
    // here.
    if (readSet < 0 || mainSet < 0) {
        if (readSet >= 0)
            ::close(readSet);
        if (mainSet >= 0)
            ::close(mainSet);
        throw std::runtime_error("the relay has no epoll");
    }
    control(mainSet, EPOLL_CTL_ADD, waker.fileDescriptor(), &wakerTag, EPOLLIN);
    control(mainSet, EPOLL_CTL_ADD, readSet, &readSetTag, EPOLLIN);
}

ApRelayEvents::~ApRelayEvents() {
    ::close(mainSet);
    ::close(readSet);
}

// A socket may be in both sets, and wait() then reports it in two entries with the same tag.
void ApRelayEvents::watchReading(int socket, void* tag, bool on) {
    control(readSet, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, socket, tag, EPOLLIN);
}

void ApRelayEvents::watchRoom(int socket, void* tag, bool on) {
    control(mainSet, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, socket, tag, EPOLLOUT);
}

void ApRelayEvents::setReading(bool on) {
    // Adding an entry twice or deleting a missing one fails in epoll, so only real changes get
    // through.
    if (on == reading)
        return;
    reading = on;
    control(mainSet, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, readSet, &readSetTag, EPOLLIN);
}

bool ApRelayEvents::wait(int timeoutMs, std::vector<Ready>& ready, bool& woken) {
    ready.clear();
    woken = false;
    epoll_event events[kEventsPerWait];
    int count = epoll_wait(mainSet, events, kEventsPerWait, timeoutMs);
    // An interrupted wait counts as a turn that found nothing, not as a failure.
    if (count < 0)
        return errno == EINTR;
    bool readable = false;
    for (int i = 0; i < count; ++i) {
        void* tag = events[i].data.ptr;
        if (tag == &wakerTag)
            woken = true;
        else if (tag == &readSetTag)
            readable = true;
        else
            ready.push_back({tag, false, true});
    }
    if (!readable)
        return true;
    // The main set has already reported readiness, so this only collects and must not wait.
    count = epoll_wait(readSet, events, kEventsPerWait, 0);
    for (int i = 0; i < count; ++i)
        ready.push_back({events[i].data.ptr, true, false});
    return true;
}

} // namespace testap
