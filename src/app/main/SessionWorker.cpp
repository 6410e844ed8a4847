/*
 * Runs submitted jobs one after another on a single thread. submit and finish change the shared
 * Queue under its lock and signal the condition that run waits on. run takes each job out under
 * the lock but calls it without the lock, so other threads can submit while a job is busy.
 */
#include "app/main/SessionWorker.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"

SessionWorker::SessionWorker(std::function<void()> onEnd) : queue(std::make_shared<Queue>()) {
    // The thread gets its own shared_ptr and not this, so the queue stays valid for it after the
    // SessionWorker is destroyed.
    thread.start([shared = queue] { run(shared); }, std::move(onEnd));
}

SessionWorker::~SessionWorker() {
    if (!stopped)
        stop(0);
}

bool SessionWorker::submit(std::function<void()> job) {
    std::lock_guard<std::mutex> guard(queue->lock);
    // The running job has already left the deque, so 32 can wait beside it.
    if (queue->stopping || queue->jobs.size() >= kQueueBound)
        return false;
    queue->jobs.push_back(std::move(job));
    queue->changed.notify_all();
    return true;
}

void SessionWorker::finish(std::function<void()> last) {
    std::lock_guard<std::mutex> guard(queue->lock);
    // A second finish drops its last job.
    if (last && !queue->stopping)
        queue->jobs.push_back(std::move(last));
    queue->stopping = true;
    queue->changed.notify_all();
}

bool SessionWorker::join(int64_t waitMs) {
    stopped = true;
    return thread.joinWithin(waitMs);
}

bool SessionWorker::stop(int64_t waitMs, std::function<void()> last) {
    finish(std::move(last));
    return join(waitMs);
}

size_t SessionWorker::pending() const {
    std::lock_guard<std::mutex> guard(queue->lock);
    return queue->jobs.size() + queue->running;
}

void SessionWorker::run(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard(queue->lock);
            queue->changed.wait(guard, [&] { return queue->stopping || !queue->jobs.empty(); });
            // Stopping alone does not end the loop: jobs queued before finish still run.
            if (queue->jobs.empty())
                return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
            // Set under the same lock as the pop, so pending() does not miss the job in between.
            queue->running = 1;
        }
        try {
            job();
        } catch (const Ezo& error) {
            LOG_ERROR("A session job failed: %s", error.toString().c_str());
        } catch (const std::exception& error) {
            LOG_ERROR("A session job failed: %s", error.what());
        }
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->running = 0;
    }
}
