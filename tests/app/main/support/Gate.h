#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds threads until it is opened; opens once. Waits are bounded by a guard far beyond any
// wait that succeeds, so a fault fails the test rather than hanging it.
class Gate {
public:
    static constexpr std::chrono::seconds kGuard{60};

    void open() {
        std::lock_guard<std::mutex> guard(lock);
        opened = true;
        changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kGuard, [this] { return opened; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool opened = false;
};
