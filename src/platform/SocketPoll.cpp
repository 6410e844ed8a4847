/*
 * Waits with poll on several sockets and an optional waker, and turns the outcome into one result
 * plus a flag per socket. The deadline is fixed once on the steady clock, so a wait interrupted by
 * a signal goes on with the time that is left.
 */
#include "platform/SocketPoll.h"

#include "platform/SystemError.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace platform {

WaitResult waitAnyReadable(const std::vector<int>& sockets, std::vector<bool>& ready, int timeoutMs,
                           const EventWaker* waker, uint32_t& error) {
    using Steady = std::chrono::steady_clock;
    const bool forever = timeoutMs < 0;
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    std::vector<pollfd> set;
    set.reserve(sockets.size() + 1);
    for (const int socket : sockets)
        set.push_back(pollfd{socket, POLLIN, 0});
    // The waker goes last, so that set[i] still matches sockets[i] and set.back() is the waker.
    if (waker != nullptr)
        set.push_back(pollfd{waker->fileDescriptor(), POLLIN, 0});
    ready.assign(sockets.size(), false);
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            // Rounded up, so 0.4 ms left waits 1 ms instead of timing out early. The clamp keeps a
            // passed deadline at 0, because poll takes a negative time as no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
            waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        const int count = poll(set.data(), set.size(), waitMs);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = lastError();
            return WaitResult::Failed;
        }
        if (count == 0)
            return WaitResult::TimedOut;
        bool any = false;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            // A descriptor that is not open is reported like Winsock's "not a socket".
            if ((set[i].revents & POLLNVAL) != 0) {
                error = windowsErrorFromErrno(EBADF);
                return WaitResult::Failed;
            }
            if ((set[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ready[i] = true;
                any = true;
            }
        }
        if (waker != nullptr && (set.back().revents & POLLIN) != 0)
            return WaitResult::Woken;
        if (any)
            return WaitResult::Ready;
    }
}

} // namespace platform
