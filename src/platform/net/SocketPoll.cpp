/*
 * Turns a list of sockets and interest bits into one poll wait and translates the events back into
 * ready bits. waitSockets builds the pollfd array once: entry i sits at index i and the waker, if
 * given, in the last slot, and the loops rely on that layout. The wait starts over after a signal
 * or after events no entry asked for, always against the same deadline. waitAnyReadable wraps it
 * for plain read waits.
 */
#include "platform/net/SocketPoll.h"

#include "platform/system/SystemError.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace platform {

namespace {

short pollEvents(unsigned interest) {
    short events = 0;
    if ((interest & PollRead) != 0)
        events |= POLLIN;
    if ((interest & PollWrite) != 0)
        events |= POLLOUT;
    if ((interest & PollHangUp) != 0)
        events |= POLLRDHUP;
    return events;
}

// poll reports POLLHUP and POLLERR unasked, and either satisfies each interest that is set. An
// entry with interest 0 yields 0 even then.
unsigned readyBits(unsigned interest, short revents) {
    unsigned ready = 0;
    if ((interest & PollRead) != 0 && (revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        ready |= PollRead;
    if ((interest & PollWrite) != 0 && (revents & (POLLOUT | POLLHUP | POLLERR)) != 0)
        ready |= PollWrite;
    if ((interest & PollHangUp) != 0 && (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        ready |= PollHangUp;
    return ready;
}

} // namespace

WaitResult waitSockets(std::vector<PollEntry>& entries, int timeoutMs, const EventWaker* waker,
                       uint32_t& error) {
    using Steady = std::chrono::steady_clock;
    const bool forever = timeoutMs < 0;
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    std::vector<pollfd> set;
    set.reserve(entries.size() + 1);
    for (PollEntry& entry : entries) {
        // Cleared up front, because the wait can time out or fail before any entry is examined.
        entry.ready = 0;
        set.push_back(pollfd{entry.socket, pollEvents(entry.interest), 0});
    }
    if (waker != nullptr)
        set.push_back(pollfd{waker->fileDescriptor(), POLLIN, 0});
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            // Rounded up, since with 0.4 ms left a truncated 0 would make poll return before the
            // deadline; ceil gives 1. A deadline already past is clamped to 0, which still polls
            // once without blocking.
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
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // A descriptor that is not open is reported like Winsock's "not a socket".
            if ((set[i].revents & POLLNVAL) != 0 && entries[i].socket >= 0) {
                // Entries before this one keep the flags just set; the later ones are not examined
                // in this round.
                error = windowsErrorFromErrno(EBADF);
                return WaitResult::Failed;
            }
            entries[i].ready = readyBits(entries[i].interest, set[i].revents);
            any = any || entries[i].ready != 0;
        }
        if (waker != nullptr && (set.back().revents & POLLIN) != 0)
            return WaitResult::Woken;
        if (any)
            return WaitResult::Ready;
        // Only events nobody watches (a hang-up of a socket watched for room): those entries are
        // left out of the next polls of this wait, or it would never sleep.
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (set[i].revents != 0)
                set[i].fd = -1;
    }
}

WaitResult waitAnyReadable(const std::vector<int>& sockets, std::vector<bool>& ready, int timeoutMs,
                           const EventWaker* waker, uint32_t& error) {
    std::vector<PollEntry> entries;
    entries.reserve(sockets.size());
    for (const int socket : sockets)
        entries.push_back(PollEntry{socket, PollRead, 0});
    const WaitResult result = waitSockets(entries, timeoutMs, waker, error);
    ready.assign(sockets.size(), false);
    // Copied whatever the result, so on Woken the caller still learns which sockets are readable.
    for (std::size_t i = 0; i < entries.size(); ++i)
        ready[i] = entries[i].ready != 0;
    return result;
}

} // namespace platform
