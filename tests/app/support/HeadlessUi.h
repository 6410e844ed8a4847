#pragma once

#include "platform/ui/WindowSystem.h"
#include "platform/ui/headless/HeadlessBackend.h"

#include <functional>
#include <thread>

// A headless window system whose GUI thread is the test's, for the application's dialogs.
struct HeadlessUi {
    platform::ui::HeadlessBackend backend;
    platform::ui::WindowSystem system{backend};

    // Runs work on a thread of its own (as a connection's or the dispatcher's thread would call a
    // dialog) while this, the GUI thread, runs the loop until the work is done.
    void runBeside(const std::function<void()>& work) {
        bool finished = false;
        std::thread worker([&] {
            work();
            system.postTask([&] { finished = true; });
        });
        system.runUntil([&] { return finished; });
        worker.join();
    }
    // The same for a modal call; gives its result.
    int runOnWorker(const std::function<int()>& modal) {
        int result = 0;
        runBeside([&] { result = modal(); });
        return result;
    }
};
