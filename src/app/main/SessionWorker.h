#pragma once

#include "app/main/BoundedThread.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The main dialog's one thread for the work that may wait on the network (loads, unloads,
// log-offs, syncs): jobs run in the order they were given, one at a time, and report back by
// posting messages. The queue holds at most kQueueBound jobs; a job beyond it is refused (the
// caller logs it), since a user who clicks that often is not waiting for each one.
class SessionWorker {
public:
    static constexpr size_t kQueueBound = 32;

    // onEnd (may be empty) runs on the worker's thread once it has ended.
    explicit SessionWorker(std::function<void()> onEnd = nullptr);
    ~SessionWorker();
    SessionWorker(const SessionWorker&) = delete;
    SessionWorker& operator=(const SessionWorker&) = delete;

    // Any thread; false when the queue is full or the worker stops.
    bool submit(std::function<void()> job);
    // Runs the jobs given so far and then last (when given, beyond the bound), then ends; the
    // jobs after it are refused. Does not wait.
    void finish(std::function<void()> last = nullptr);
    bool finished() const { return thread.finished(); }
    // Joins the thread when it ended within waitMs; else leaves it to end on its own.
    bool join(int64_t waitMs);
    // finish and join.
    bool stop(int64_t waitMs, std::function<void()> last = nullptr);
    // The jobs waiting or running.
    size_t pending() const;

private:
    struct Queue {
        mutable std::mutex lock;
        std::condition_variable changed;
        std::deque<std::function<void()>> jobs;
        size_t running = 0;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<Queue>& queue);

    // Shared with the thread, which may outlive a stop that timed out.
    std::shared_ptr<Queue> queue;
    BoundedThread thread;
    bool stopped = false;
};
