/*
 * Runs a body on its own thread and lets the owner wait for its end with a limit. Owner and thread
 * share the state through a shared_ptr, so a detached thread can still set its flag after the
 * owner is gone.
 */
#include "app/main/BoundedThread.h"

#include "base/system/ProcessEnd.h"

#include <chrono>

BoundedThread::~BoundedThread() {
    // Joined by its owner; an owner that did not ask gets the thread joined without a bound.
    if (thread.joinable())
        thread.join();
}

bool BoundedThread::start(std::function<void()> body, std::function<void()> onEnd) {
    if (thread.joinable())
        return false;
    state = std::make_shared<State>();
    thread = std::thread([shared = state, body = std::move(body), onEnd = std::move(onEnd)] {
        body();
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->finished = true;
            shared->ended.notify_all();
        }
        // Called after the flag is set and the lock released, so a loop woken by it already sees
        // finished() as true and can take the lock itself.
        if (onEnd)
            onEnd();
    });
    return true;
}

bool BoundedThread::finished() const {
    if (!thread.joinable())
        return true;
    std::lock_guard<std::mutex> guard(state->lock);
    return state->finished;
}

bool BoundedThread::joinWithin(int64_t waitMs) {
    if (!thread.joinable())
        return true;
    bool finished = false;
    {
        std::unique_lock<std::mutex> guard(state->lock);
        finished = state->ended.wait_for(guard, std::chrono::milliseconds(waitMs),
                                         [this] { return state->finished; });
    }
    if (finished) {
        thread.join();
    } else {
        thread.detach();
        ProcessEnd::noteThreadLeftRunning();
    }
    return finished;
}
