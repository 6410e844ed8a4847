#include "app/api/DesktopApplication.h"
#include "app/api/WindowMessages.h"
#include "app/api/dialogs/LoadProgressView.h"
#include "base/log/Logger.h"
#include "platform/system/Clock.h"
#include "session/fetch/ConfigurationFetcher.h"

#include <algorithm>

namespace {

// A wait re-reads the clock at least this often, so an installed test clock is noticed.
constexpr int64_t kClockSliceMs = 1000;
// Prompt windows that ignore the cancel are asked this often before the fetch gives up on them.
constexpr int kCancelRounds = 20;

bool endsApplication(uint32_t message) {
    return message == window_message::kClose || message == window_message::kQuit;
}

} // namespace

int64_t ConfigurationFetcher::now() {
    return platform::Clock::current().monotonicMilliseconds();
}

unsigned ConfigurationFetcher::waitUntil(unsigned mask, int64_t deadline) {
    for (;;) {
        const int64_t remaining = deadline - now();
        if (remaining <= 0)
            return signals.waitAny(mask, 0);
        if (unsigned set = signals.waitAny(mask, std::min(remaining, kClockSliceMs)); set != 0)
            return set;
    }
}

ConfigurationFetcher::WaitResult ConfigurationFetcher::waitForReply(int64_t sentAt, uint32_t timeoutMs,
                                                                    bool anyWindow) {
    const int64_t deadline = sentAt + timeoutMs;
    // Until a login prompt has closed, its opening ends the plain wait; afterwards only the reply,
    // with the full time again.
    unsigned mask = FetchSignals::kComplete | FetchSignals::kAuthPrompt;
    int64_t plainDeadline = deadline;
    for (;;) {
        const unsigned set = waitUntil(mask, plainDeadline);
        if ((set & FetchSignals::kComplete) != 0) {
            // Ended before this thread saw its prompt open: the prompt may still be up.
            if ((set & FetchSignals::kAuthPrompt) != 0)
                endedDuringPrompt();
            return WaitResult::Complete;
        }
        if (set == 0) {
            LOG_DEBUG("Timeout while fetching configuration");
            return WaitResult::Timeout;
        }
        WaitResult result = WaitResult::Complete;
        if (pumpWhilePrompting(deadline, anyWindow, result))
            return result;
        mask = FetchSignals::kComplete;
        plainDeadline = now() + timeoutMs;
    }
}

bool ConfigurationFetcher::pumpWhilePrompting(int64_t deadline, bool anyWindow, WaitResult& result) {
    result = WaitResult::Complete;
    for (;;) {
        if (signals.waitAny(FetchSignals::kComplete, promptPollMs) != 0)
            return endedDuringPrompt();
        if (now() > deadline) {
            LOG_DEBUG("Timeout for auth request.");
            cancelPromptWindows();
            result = WaitResult::Timeout;
            return true;
        }
        if (app == nullptr)
            continue;
        // A thread sees only its own windows: on the loader thread nothing comes, and the
        // prompt is watched against the deadline until the reply is there.
        const WindowHandle window = anyWindow ? 0 : app->getMainWindowHandle();
        WindowMessage message;
        while (app->windows().peekMessage(window, message)) {
            if (endsApplication(message.message))
                closeForApplication(message, deadline);
            if (message.message == window_message::kAuthDialogClosed)
                return false;
            app->windows().dispatchMessage(message);
            if (signals.isSet(FetchSignals::kComplete))
                return endedDuringPrompt();
        }
    }
}

bool ConfigurationFetcher::endedDuringPrompt() {
    bool failed = false;
    {
        std::lock_guard<std::mutex> guard(errorLock);
        failed = hasError;
    }
    // A prompt for a request that has failed (its connection ended) can lead nowhere; one that
    // has ended itself is not looked for, lest the next queued prompt be taken for it.
    if (failed && !promptEnded)
        cancelPromptWindows();
    return true;
}

void ConfigurationFetcher::cancelPromptWindows() {
    if (app == nullptr)
        return;
    WindowMessages& windows = app->windows();
    for (int round = 0; round < kCancelRounds; ++round) {
        const std::vector<WindowHandle> open = windows.findWindows(kAuthWindowTitle);
        if (open.empty())
            return;
        for (WindowHandle window : open)
            windows.sendMessage(window, window_message::kCommand, dialog_result::kCancel, 0);
        if (windows.findWindows(kAuthWindowTitle).empty())
            return;
        signals.waitAny(0, promptPollMs); // a pause for the prompts to go
    }
    LOG_WARNING("Login prompt windows stayed open after %d cancels", kCancelRounds);
}

void ConfigurationFetcher::closeForApplication(const WindowMessage& message, int64_t deadline) {
    cancelPromptWindows();
    // The cancelled prompt reports back through authCancelled; not past the request's own limit.
    waitUntil(FetchSignals::kComplete, std::max<int64_t>(deadline, now() + promptPollMs));
    if (progress != nullptr) {
        progress->deactivate();
        app->windows().sendMessage(progress->getWindowHandle(), window_message::kCommand, dialog_result::kOk,
                                   0);
    }
    app->windows().dispatchMessage(message);
    throw Ezo(0);
}
