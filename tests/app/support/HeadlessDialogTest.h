#pragma once

#include "app/support/HeadlessUi.h"
#include "platform/ui/Dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

// A dialog layer without a display, its GUI thread the test's own: DoModal on the test thread
// runs the scripted user in a nested loop.
class HeadlessDialogTest : public testing::Test, protected HeadlessUi {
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
};
