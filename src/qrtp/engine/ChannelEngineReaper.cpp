/*
 * Queues engine removals and carries them out on one background thread. A caller records its
 * request in the engine's job under the mutex, then wakes the thread, which takes the whole queue
 * at once and works through it unlocked, so new requests can be queued meanwhile. drain waits on
 * the condition variable that the thread notifies after each batch.
 */
#include "qrtp/engine/ChannelEngineReaper.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <chrono>
#include <utility>

ChannelEngineReaper& ChannelEngineReaper::instance() {
    // Never destroyed: its thread runs for the life of the process.
    static ChannelEngineReaper* reaper = [] {
        auto* made = new ChannelEngineReaper;
        // This reference is never released, so the count cannot fall to zero.
        made->addRef();
        return made;
    }();
    return *reaper;
}

ChannelEngineReaper::Job& ChannelEngineReaper::jobFor(QRTPChannelEngine* engine) {
    // Reusing the engine's queued job keeps the queue at one entry per engine.
    for (Job& job : jobs)
        if (job.engine.get() == engine)
            return job;
    jobs.push_back(Job{Reference<QRTPChannelEngine>(engine), {}, false});
    return jobs.back();
}

void ChannelEngineReaper::removeBad(QRTPChannelEngine* engine, QRTPTunnelListener* listener) {
    ChannelEngineReaper& reaper = instance();
    {
        std::lock_guard<std::mutex> guard(reaper.mutex);
        reaper.jobFor(engine).badRemovals.push_back(listener);
    }
    // Called after the guard's scope ends, because handOver locks the same non-recursive mutex.
    reaper.handOver();
}

void ChannelEngineReaper::remove(QRTPChannelEngine* engine) {
    ChannelEngineReaper& reaper = instance();
    {
        std::lock_guard<std::mutex> guard(reaper.mutex);
        reaper.jobFor(engine).removal = true;
    }
    reaper.handOver();
}

void ChannelEngineReaper::handOver() {
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The exchange under the mutex lets one caller alone see false and start the thread.
        start = !std::exchange(started, true);
    }
    if (start && !this->start())
        LOG_ERROR("Could not start the channel engine reaper");
    wake.signal();
}

void ChannelEngineReaper::run() {
    setName("ChannelEngineReaper");
    for (;;) {
        wake.wait(-1); // woken by every hand-over
        // Cleared before the queue is taken: a job added after the swap signals again, whereas
        // clearing later could erase that signal and leave the job waiting.
        wake.clear();
        std::vector<Job> taken;
        {
            std::lock_guard<std::mutex> guard(mutex);
            taken.swap(jobs);
            // Set under the same lock as the swap, or drain could find the queue empty while the
            // taken jobs still run.
            working = true;
        }
        for (Job& job : taken) {
            try {
                for (QRTPTunnelListener* listener : job.badRemovals)
                    QRTPTunnel::removeBadChannelEngine(job.engine.get(), listener);
                if (job.removal)
                    QRTPTunnel::removeChannelEngine(job.engine.get());
            } catch (...) {
                // An exception ends the rest of this job only; the loop goes on with the next
                // engine.
                logEscapedException("Channel engine reaper");
            }
        }
        taken.clear(); // the engine references go before the jobs count as done
        std::lock_guard<std::mutex> guard(mutex);
        working = false;
        done.notify_all();
    }
}

void ChannelEngineReaper::drain() {
    constexpr auto kLimit = std::chrono::seconds(30);
    ChannelEngineReaper& reaper = instance();
    if (reaper.isCurrentThread() || QRTPChannelEngine::onEngineThread())
        return;
    std::unique_lock<std::mutex> guard(reaper.mutex);
    if (!reaper.started)
        return;
    // The wait releases the mutex, which the reaper needs to finish its batch.
    if (!reaper.done.wait_for(guard, kLimit, [&] { return reaper.jobs.empty() && !reaper.working; }))
        LOG_WARNING("Channel engine reaper still busy after %d seconds", static_cast<int>(kLimit.count()));
}
