/*
 * Polls the target sockets of one connection on a single thread and passes what they send to the
 * client. Flows live in a table under the mutex, and a generation counter rises when that table
 * changes. The thread works on its own copy of the list, rebuilt only when the generation has
 * moved, so it reads and waits without the lock. Changes from other threads signal the waker to
 * end a wait early. The owner calls stop(), joins, then calls clear().
 */
#include "testap/ApRelayPoller.h"

#include "base/Logger.h"
#include "base/SystemErrorText.h"
#include "platform/Clock.h"
#include "platform/SocketPoll.h"
#include "testap/ApConnection.h"
#include "testap/ApRecord.h"
#include "testap/ApRelayFlow.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace testap {

namespace {
// The shift gives 4194304.
constexpr size_t kMaxQueued = 4u << 20;
// Bounded so that a client that stays behind cannot keep the loop from seeing a stop or ending
// idle flows.
constexpr int kQueueWaitMs = 1000;
} // namespace

ApRelayPoller::ApRelayPoller(ApConnection& connection, int udpIdleTimeoutMs)
    : connection(connection), udpIdleTimeoutMs(udpIdleTimeoutMs) {}

void ApRelayPoller::run() {
    setName("testap-relay");
    std::vector<std::shared_ptr<ApRelayFlow>> polled;
    std::vector<int> sockets;
    std::vector<bool> ready;
    std::vector<uint8_t> buffer(kMaxChannelPayload);
    uint64_t seen = UINT64_MAX; // differs from every generation: the first turn reads the table
    try {
        for (;;) {
            // Cleared before the table is read: a change made after this wakes the wait below.
            waker.clear();
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
                if (seen != generation) {
                    seen = generation;
                    refresh(polled, sockets);
                }
            }
            uint32_t error = 0;
            // Waits without the mutex, so add(), find() and remove() are not held up. The time
            // limit is the nearest idle deadline.
            const platform::WaitResult waited =
                platform::waitAnyReadable(sockets, ready, timeUntilIdle(polled), &waker, error);
            if (waited == platform::WaitResult::Failed) {
                LOG_ERROR("testap relay: waiting on the targets failed: %s", systemErrorText(error).c_str());
                break;
            }
            // The client reads everything through one TLS connection: targets wait while it is
            // behind, so a fast download cannot pile up in memory.
            if (waited != platform::WaitResult::TimedOut &&
                connection.waitQueuedBelow(kMaxQueued, kQueueWaitMs)) {
                for (size_t i = 0; i < polled.size(); ++i) {
                    if (!ready[i])
                        continue;
                    // The client may have closed this flow since the list was built. The list
                    // still holds it, so its socket is open, and deliver() drops what is read.
                    const ApRelayFlow::Read read = polled[i]->fromTarget(connection, buffer);
                    if (read == ApRelayFlow::Read::Closed || read == ApRelayFlow::Read::Failed)
                        finish(polled[i], read == ApRelayFlow::Read::Closed ? 0 : 1);
                }
            }
            // Runs after time-outs and while the client is behind too, so idle flows end even when
            // nothing is read.
            endIdle(polled);
        }
    } catch (...) {
        logEscapedException("Thread");
    }
}

// The caller holds the mutex. Both lists are filled in step, so index i means the same flow in
// polled, sockets and ready.
void ApRelayPoller::refresh(std::vector<std::shared_ptr<ApRelayFlow>>& polled, std::vector<int>& sockets) {
    polled.clear();
    sockets.clear();
    for (const auto& [channel, flow] : flows) {
        polled.push_back(flow);
        sockets.push_back(flow->socket());
    }
}

// With a limit of 120000, UDP flows last active at 5000 and 9000 are due at 125000 and 129000; at
// time 100000 the result is 25000. A deadline already past gives 0, and a list without UDP flows
// gives -1.
int ApRelayPoller::timeUntilIdle(const std::vector<std::shared_ptr<ApRelayFlow>>& polled) const {
    int64_t due = -1;
    for (const std::shared_ptr<ApRelayFlow>& flow : polled) {
        if (!flow->isUdp())
            continue;
        const int64_t end = flow->lastActivity() + udpIdleTimeoutMs;
        due = due < 0 ? end : std::min(due, end);
    }
    if (due < 0)
        return -1;
    const int64_t left = due - platform::Clock::current().monotonicMilliseconds();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

void ApRelayPoller::endIdle(const std::vector<std::shared_ptr<ApRelayFlow>>& polled) {
    const int64_t now = platform::Clock::current().monotonicMilliseconds();
    for (const std::shared_ptr<ApRelayFlow>& flow : polled) {
        // Reads the activity anew, so a datagram that came during this turn saves the flow.
        // Equality counts as idle, matching the deadline above: with a plain greater-than, the
        // wait would return 0 repeatedly until the clock moved on.
        if (flow->isUdp() && now - flow->lastActivity() >= udpIdleTimeoutMs) {
            LOG_INFO("testap relay: UDP flow on channel %u idle for %d ms; closing",
                     static_cast<unsigned>(flow->channel()), udpIdleTimeoutMs);
            finish(flow, 0);
        }
    }
}

// Changes the table but not the caller's list, so it may be called while looping over that list.
void ApRelayPoller::finish(const std::shared_ptr<ApRelayFlow>& flow, uint8_t reason) {
    // Out of the table before the CLOSE goes: a client that saw it sees no flow left.
    remove(flow);
    // False means the connection's thread ended the flow first; then no CLOSE is sent or logged.
    if (flow->end(&connection, reason))
        LOG_INFO("testap relay: flow on channel %u ended by the Access Point (CLOSE %u)",
                 static_cast<unsigned>(flow->channel()), static_cast<unsigned>(reason));
}

// Replaces any flow already on the channel, so the caller checks with find() first. Without the
// new generation the thread would wake but go on polling its old list.
void ApRelayPoller::add(const std::shared_ptr<ApRelayFlow>& flow) {
    {
        std::lock_guard lock(mutex);
        flows[flow->channel()] = flow;
        ++generation;
    }
    waker.signal();
}

std::shared_ptr<ApRelayFlow> ApRelayPoller::find(uint16_t channel) const {
    std::lock_guard lock(mutex);
    const auto found = flows.find(channel);
    return found == flows.end() ? nullptr : found->second;
}

void ApRelayPoller::remove(const std::shared_ptr<ApRelayFlow>& flow) {
    {
        std::lock_guard lock(mutex);
        const auto found = flows.find(flow->channel());
        // The channel may already carry a newer flow, so the pointer is compared and not just the
        // number. Removing a flow twice does nothing.
        if (found == flows.end() || found->second != flow)
            return;
        flows.erase(found);
        ++generation;
    }
    waker.signal();
}

size_t ApRelayPoller::size() const {
    std::lock_guard lock(mutex);
    return flows.size();
}

void ApRelayPoller::wakeUp() {
    waker.signal();
}

// Only asks the thread to end and does not wait for it. The flag is read at the start of a turn,
// so work under way is finished first.
void ApRelayPoller::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    waker.signal();
}

void ApRelayPoller::clear() {
    std::map<uint16_t, std::shared_ptr<ApRelayFlow>> gone;
    {
        std::lock_guard lock(mutex);
        // The flows move to a local that outlives the lock, so sockets closed by their destructors
        // are closed after the mutex is released.
        gone.swap(flows);
        ++generation;
    }
}

} // namespace testap
