#include "platform/net/EventWaker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <string>
#include <system_error>

namespace platform {

namespace {

// Longer time-outs are cut to this, which keeps the deadline arithmetic far from overflow.
constexpr int64_t longestWaitMs = 365LL * 24 * 3600 * 1000;

} // namespace

EventWaker::EventWaker() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

EventWaker::EventWaker(int adoptedEventFd) : fd(adoptedEventFd) {
    if (!isEventFd(fd))
        throw std::system_error(EINVAL, std::generic_category(), "not an eventfd");
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
}

EventWaker::~EventWaker() {
    close(fd);
}

bool EventWaker::isEventFd(int fd) {
    // Only the kernel's own description of an open eventfd shows its counter; an O_PATH handle of
    // one shows none.
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("eventfd-count:", 0) == 0)
            return true;
    return false;
}

void EventWaker::signal() {
    const uint64_t one = 1;
    // EAGAIN only when the counter is near its 2^64 limit, which is signalled already.
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EventWaker::clear() {
    uint64_t counter;
    // One read resets the counter; EAGAIN means it was not signalled.
    while (read(fd, &counter, sizeof counter) < 0 && errno == EINTR) {
    }
}

bool EventWaker::isSignalled() const {
    return wait(0);
}

bool EventWaker::wait(int64_t timeoutMs) const {
    using Steady = std::chrono::steady_clock;
    const bool forever = timeoutMs < 0;
    const Steady::time_point deadline =
        Steady::now() + std::chrono::milliseconds(forever ? 0 : std::min(timeoutMs, longestWaitMs));
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
            waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, waitMs);
        if (ready > 0)
            return (entry.revents & POLLIN) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace platform
