#pragma once

#include "base/objects/Reference.h"
#include "base/threads/Thread.h"
#include "platform/net/EventWaker.h"

#include <condition_variable>
#include <mutex>
#include <vector>

class QRTPChannelEngine;
class QRTPTunnelListener;

// The one process-wide thread that gives engine users back and removes idle engines on behalf of
// channel engine threads. An engine thread must neither wait (for the registry's module lock, a
// listener or the join of an engine's thread) nor join itself, so what it would do there
// (QRTPTunnel::releaseChannelEngine from a receiver's onChannelDisconnect, the idle
// self-removal) is handed here, and the engine thread goes on at once. User counts themselves
// change at once on the engine thread; only removals come here.
//
// The queue holds at most one job per engine (a later hand-over adds to it), so it is bounded by
// the number of engines; each job holds a reference to its engine, so no engine goes while a job
// names it. Started with the first hand-over and kept for the life of the process.
class ChannelEngineReaper : public Thread {
public:
    // The last user of the bad engine is gone: QRTPTunnel::removeBadChannelEngine with the
    // listener of the tunnel that gave it back (may be null).
    static void removeBad(QRTPChannelEngine* engine, QRTPTunnelListener* listener);
    // QRTPTunnel::removeChannelEngine for the engine.
    static void remove(QRTPChannelEngine* engine);

    // Waits (up to a limit) until every job handed over so far is done, so that engines being
    // removed are gone; the last tunnel of the process calls it. Returns at once on the reaper's
    // own thread and on an engine thread, which the reaper may be joining.
    static void drain();

    void run() override;

private:
    struct Job {
        Reference<QRTPChannelEngine> engine;
        std::vector<QRTPTunnelListener*> badRemovals; // the listeners to tell
        bool removal = false;
    };

    static ChannelEngineReaper& instance();
    // Under mutex: the job of the engine, made when there is none.
    Job& jobFor(QRTPChannelEngine* engine);
    void handOver();

    platform::EventWaker wake;
    std::mutex mutex;             // guards jobs, working and started
    std::condition_variable done; // the jobs taken are done
    std::vector<Job> jobs;
    bool working = false;
    bool started = false;
};
