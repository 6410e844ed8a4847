#include "app/main/AmbrelDlg.h"
#include "app/main/GuiLink.h"
#include "app/main/MainSession.h"
#include "app/preferences/DlgPreferences.h"
#include "app/status/DlgStatus.h"
#include "base/log/Logger.h"
#include "base/system/ProcessEnd.h"
#include "platform/ui/WindowSystem.h"

using namespace platform::ui;

namespace {

constexpr uintptr_t kPauseTimer = 1;

} // namespace

void AmbrelDlg::markClosing() {
    if (closingFlag.exchange(true))
        return;
    if (services.releaseInstance)
        services.releaseInstance();
}

void AmbrelDlg::OnClose() {
    markClosing();
    cancelLoginWindows();
    windowSystem().quit(0);
}

// A login window that ignores the cancel is asked again, cancelRounds times at most, so that a
// stuck one cannot keep the program from ending.
void AmbrelDlg::cancelLoginWindows() {
    WindowSystem& system = windowSystem();
    bool found = false;
    for (int round = 0; round < services.cancelRounds; ++round) {
        if (system.findWindows(kAuthWindowTitle).empty())
            break;
        found = true;
        system.cancelAll(kAuthWindowTitle);
        if (system.findWindows(kAuthWindowTitle).empty())
            break;
        waitOnGuiThread([&system] { return system.findWindows(kAuthWindowTitle).empty(); },
                        services.cancelPauseMs);
    }
    if (found)
        LOG_DEBUG("Ambrel exited, while re-auth dialog shown");
    if (!system.findWindows(kAuthWindowTitle).empty())
        LOG_WARNING("Login windows stayed open after %d cancels", services.cancelRounds);
}

// The loop keeps running meanwhile: what is waited for (a cancelled window, a prompt on another
// thread) may need the GUI thread to end.
bool AmbrelDlg::waitOnGuiThread(const std::function<bool()>& done, int64_t milliseconds) {
    WindowSystem& system = windowSystem();
    if (done() || windowId() == 0)
        return done();
    pauseOver = false;
    system.setTimer(windowId(), kPauseTimer, milliseconds);
    system.runUntil([this, &done] { return pauseOver || done(); });
    system.killTimer(windowId(), kPauseTimer);
    return done();
}

void AmbrelDlg::onTimer(uintptr_t timerId) {
    if (timerId == kPauseTimer)
        pauseOver = true;
}

void AmbrelDlg::DestroyWindow() {
    tearDown();
    destroyWindow();
}

// Closing mode first: a loader or a job waiting in a prompt gets its cancel, so both can end
// within their bounds while the loop runs. A thread that does not keeps the session (and the
// controller) alive through its own reference; the process is ending.
void AmbrelDlg::tearDown() {
    if (tornDown)
        return;
    tornDown = true;
    markClosing();
    status.reset();
    preferences.reset();
    windowSystem().enterClosingMode();
    std::shared_ptr<MainSession> shared = std::move(session);
    if (shared) {
        // A link waiting for another load's end gives up now.
        shared->client().wakeLoadWaiters();
        const bool stopLoader = !flags.dontListen && loaderThread.started();
        const auto loaderBound = static_cast<uint32_t>(services.loaderJoinMs);
        worker.finish([shared, stopLoader, loaderBound] {
            if (stopLoader)
                shared->client().stopLoaderAcceptor(loaderBound);
            shared->client().unloadAllConfigurations();
        });
    } else {
        worker.finish();
    }
    shared.reset();
    waitOnGuiThread([this] { return worker.finished(); }, services.workerJoinMs);
    if (!worker.join(0))
        LOG_WARNING("The session worker did not end within %lld ms",
                    static_cast<long long>(services.workerJoinMs));
    waitOnGuiThread([this] { return loaderThread.finished(); }, services.loaderJoinMs);
    if (!loaderThread.joinWithin(0))
        LOG_WARNING("The loader thread did not end within %lld ms",
                    static_cast<long long>(services.loaderJoinMs));
    // A thread past its bound finds the link cleared; one in a call now is left to finish it.
    if (!link->clear())
        ProcessEnd::noteThreadLeftRunning();
    dnsReceiver.reset();
    menu = TrayMenu();
}
