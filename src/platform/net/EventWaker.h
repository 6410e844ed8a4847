#pragma once

#include <cstdint>

namespace platform {

// A manual-reset event on an eventfd. A thread blocked in poll() on sockets puts fileDescriptor()
// in its poll set and is woken by signal(); sockets are never closed under a waiting thread.
// The event stays signalled, waking every waiter, until clear().
class EventWaker {
public:
    // Throws std::system_error when the system has no eventfd to give.
    EventWaker();
    // Takes over an eventfd made elsewhere (a duplicate of another party's, which then sees the
    // signals); it is made non-blocking, which a duplicate shares with its original. Throws
    // std::system_error, the descriptor still the caller's, when it is no such eventfd.
    explicit EventWaker(int adoptedEventFd);
    ~EventWaker();
    EventWaker(const EventWaker&) = delete;

    // Whether the descriptor is an eventfd that can be signalled: not an O_PATH handle of one, which
    // names the same file, nor anything else.
    static bool isEventFd(int fd);
    EventWaker& operator=(const EventWaker&) = delete;

    void signal();
    void clear();
    bool isSignalled() const;
    // Readable (POLLIN) while signalled.
    int fileDescriptor() const { return fd; }
    // Waits up to timeoutMs milliseconds (negative: without time-out) for the event; true when it
    // is signalled. Does not clear it.
    bool wait(int64_t timeoutMs) const;

private:
    int fd;
};

} // namespace platform
