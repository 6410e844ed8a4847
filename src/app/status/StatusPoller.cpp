/*
 * Samples the traffic totals on a worker thread and passes finished texts to the post callback.
 * start launches loop, which alternates between pass and a timed wait; pass reads one snapshot,
 * feeds the ring and posts. stop raises the flag that both sides share under the lock, wakes the
 * wait and joins the thread.
 */
#include "app/status/StatusPoller.h"

#include "app/main/StatusInterface.h"
#include "app/main/StatusSnapshot.h"
#include "app/status/StatusFormat.h"
#include "platform/system/Clock.h"

#include <chrono>

StatusPoller::StatusPoller(StatusInterface& source, Post post) : source(source), post(std::move(post)) {}

StatusPoller::~StatusPoller() {
    stop();
}

void StatusPoller::start() {
    if (thread.joinable())
        return;
    // Emptied while no worker runs: samples from an earlier run would spread the first rates over
    // the pause.
    ring = StatusRing();
    stopping = false;
    thread = std::thread([this] { loop(); });
}

void StatusPoller::stop() {
    if (!thread.joinable())
        return;
    {
        // Changing the flag under the lock keeps it from falling between the worker's test and its
        // wait, where the wake-up would be lost.
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void StatusPoller::loop() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        // Sampling runs unlocked, so stop can set the flag meanwhile; its join still waits for the
        // pass to finish.
        guard.unlock();
        pass();
        guard.lock();
        wake.wait_for(guard, std::chrono::milliseconds(kPeriodMs), [this] { return stopping; });
    }
}

void StatusPoller::pass() {
    StatusSnapshot snapshot;
    source.getStatus(&snapshot);
    const int64_t now = platform::Clock::current().monotonicMilliseconds();
    const std::optional<StatusRing::Rates> rates =
        ring.add(now, snapshot.bytesDown * 8, snapshot.bytesUp * 8);
    post(kConnections, std::to_string(snapshot.activeConnections));
    post(kBytes, status::formatBytes(snapshot.bytesUp + snapshot.bytesDown) + " (" +
                     status::formatBytes(snapshot.bytesUp) + "/" + status::formatBytes(snapshot.bytesDown) +
                     ")");
    post(kAddress, status::formatAddress(snapshot.acquiredAddress));
    // The first sample after a start yields no rates, so the throughput text is left alone.
    if (rates)
        post(kThroughput, status::formatRate(rates->up + rates->down) + " (" + status::formatRate(rates->up) +
                              "/" + status::formatRate(rates->down) + ")");
}
