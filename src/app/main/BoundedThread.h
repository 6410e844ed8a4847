#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A thread that is joined within a bound: when its body has not ended by then, the thread is
// left to run on its own (the process is ending), the caller learns it, and ProcessEnd notes it so
// that the process ends without freeing what the body may still use.
class BoundedThread {
public:
    BoundedThread() = default;
    ~BoundedThread();
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    // False when a thread was started already. onEnd (may be empty) runs on the thread once the
    // body has ended, e.g. to wake a loop that waits for it.
    bool start(std::function<void()> body, std::function<void()> onEnd = nullptr);
    bool started() const { return thread.joinable(); }
    // The body has ended (or never started).
    bool finished() const;
    // True when the body ended within waitMs (or never started) and the thread was joined.
    bool joinWithin(int64_t waitMs);

private:
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        bool finished = false;
    };
    std::shared_ptr<State> state;
    std::thread thread;
};
