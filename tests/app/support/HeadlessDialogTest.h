#pragma once

#include "platform/ui/Dialog.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/headless/HeadlessBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// A dialog layer without a display, its GUI thread the test's own: DoModal on the test thread
// runs the scripted user in a nested loop.
class HeadlessDialogTest : public testing::Test {
protected:
    using Answer = platform::ui::HeadlessBackend::Answer;

    // The user answers every dialog of that template with script; others are cancelled.
    void answer(int templateId, std::function<void(platform::ui::Dialog&)> script) {
        backend.answerDialogs([templateId, script](platform::ui::Dialog& dialog) {
            if (dialog.templateId() == templateId)
                script(dialog);
            return Answer::Done;
        });
    }
    int opened(int templateId) const {
        int count = 0;
        for (int id : backend.dialogsOpened())
            count += id == templateId ? 1 : 0;
        return count;
    }

    // The text made new for each call, for what the process remembers (suppressed alerts, trusted
    // commands) when a test runs again in the same process.
    static std::string fresh(const std::string& text) {
        static std::atomic<int> calls{0};
        return text + " #" + std::to_string(++calls);
    }
    // Runs modal on a thread of its own, as the dispatcher or a tunnel thread would, while this
    // (the GUI) thread runs its loop; gives modal's result.
    int onWorkerThread(const std::function<int()>& modal) {
        std::atomic<int> result{0};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = modal();
            done = true;
            system.wake();
        });
        system.runUntil([&] { return done.load(); });
        worker.join();
        return result.load();
    }

    platform::ui::HeadlessBackend backend;
    platform::ui::WindowSystem system{backend};
};
