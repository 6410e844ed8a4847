#include "base/objects/UserCommunicationLoop.h"

#include "base/threads/Thread.h"

#include <utility>

namespace usercomm {

namespace {

thread_local const UserCommunicationLoop* runningLoop = nullptr;

} // namespace

UserCommunicationLoop::UserCommunicationLoop() : semaphore(0) {}

void UserCommunicationLoop::append(const std::type_info& type,
                                   const Reference<MultiReferencedObject>& message,
                                   QueueEntry::Handler handler) {
    queue.push_back(QueueEntry{type, message, handler});
    semaphore.post();
}

void UserCommunicationLoop::requestStop() {
    ScopedLock guard(&lock);
    stop = true;
    semaphore.post();
}

size_t UserCommunicationLoop::queuedJobs() {
    ScopedLock guard(&lock);
    return queue.size();
}

bool UserCommunicationLoop::runsOnThisThread() const {
    return runningLoop == this;
}

void UserCommunicationLoop::run() {
    runningLoop = this;
    for (;;) {
        QueueEntry current;
        {
            ScopedLock guard(&lock);
            // The semaphore counts posts, not jobs: re-check the queue after every wake-up.
            while (queue.empty() && !stop) {
                guard.unlock();
                semaphore.wait();
                guard.relock(&lock);
            }
            if (stop)
                return;
            current = queue.front();
        }
        dispatch(current);
        QueueEntry done;
        {
            ScopedLock guard(&lock);
            done = std::move(queue.front());
            queue.pop_front();
        }
        // current and done drop their message references here, outside the lock, so a message's
        // destructor may post or wait.
    }
}

void UserCommunicationLoop::dispatch(QueueEntry& entry) {
    if (entry.handler == nullptr)
        return;
    // A handler's error must neither end the dispatcher nor leave its job queued.
    try {
        entry.handler(&entry.message);
    } catch (...) {
        logEscapedException("Dispatcher job");
    }
}

} // namespace usercomm
