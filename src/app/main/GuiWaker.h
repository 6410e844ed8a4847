#pragma once

#include "platform/ui/WindowSystem.h"

#include <mutex>

// Wakes the GUI thread's loop from a thread that may outlive the window system: once cleared,
// a wake does nothing.
class GuiWaker {
public:
    explicit GuiWaker(platform::ui::WindowSystem& system) : system(&system) {}

    void wake() {
        std::lock_guard<std::mutex> guard(lock);
        if (system != nullptr)
            system->wake();
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        system = nullptr;
    }

private:
    std::mutex lock;
    platform::ui::WindowSystem* system;
};
