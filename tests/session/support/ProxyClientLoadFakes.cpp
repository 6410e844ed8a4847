/*
 * Gives a ProxyClient services that are fakes or small recording lambdas, and runs loads through
 * it. The lambdas of makeClient capture this object and write into its fields, so it has to
 * outlive their use by the client. Window messages sent through the fake application arrive in
 * windowSent, which stands in for the two windows handled here, the progress window and the login
 * prompt. The prompt's state is shared between the sender of a cancel and the thread that waits in
 * showPromptUntilCancelled, so both take promptMutex.
 */
#include "session/support/ProxyClientLoadFakes.h"

#include "app/api/WindowMessage.h"
#include "base/ezo/Ezo.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeLoadConfigProgress.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/privileged/FakeDriverController.h"
#include "fixtures/privileged/FakeInstallDriver.h"
#include "session/fetch/ConfigurationFetcher.h"
#include "session/hub/ProxyClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace loadtest {

LoadNeighbours::LoadNeighbours() {
    app.windowMessages.setOnSend([this](const WindowMessage& message) { windowSent(message); });
    // The real dialog shows itself only when the chain check failed; the tests' chain is trusted.
    app.desktopDialogs.onCertValidation = [](const std::string&) { return dialog_result::kOk; };
}

void LoadNeighbours::makeClient() {
    ProxyClientServices services;
    services.app = &app;
    services.localAddresses = &localAddresses;
    services.installer = &installer;
    services.dnsProxyPort = 0;
    services.computerName = [] { return std::string("workstation"); };
    services.makeDriverController = [](DriverLostTarget) -> std::unique_ptr<DriverController> {
        return std::make_unique<FakeDriverController>();
    };
    // The count goes up before the hook runs and the answer is read after it, so whileDetecting
    // sees its own detection counted and can still change detectedProxy. An empty string is
    // reported as no proxy found.
    services.detectProxy = [this](const char*, std::string& proxy) {
        ++proxyDetections;
        if (whileDetecting)
            whileDetecting();
        proxy = detectedProxy;
        return !detectedProxy.empty();
    };
    services.getAutoUpdateServer = [this] { return updateServer; };
    services.setAutoUpdateServer = [this](const char* host, uint16_t port) {
        updateServer = std::string(host) + ":" + std::to_string(port);
        return true;
    };
    // Only the length is noted and nothing sleeps, so a test of the fallback takes no real time.
    services.fallbackPause = [this](uint32_t milliseconds) { pauses.push_back(milliseconds); };
    client = std::make_unique<ProxyClient>(services);
}

uint32_t LoadNeighbours::load(const std::string& name, uint16_t port, bool fromUserInterface,
                              const char* cookies) {
    return client->loadConfiguration(kHost, port, name.c_str(), &redirectUrl, &redirectTarget, cookies,
                                     nullptr, fromUserInterface);
}

// When the load throws an Ezo, handle keeps its old value; an exception of another type passes
// through to the test.
std::optional<uint32_t> LoadNeighbours::loadError(const std::string& name, uint16_t port, uint32_t* handle) {
    try {
        const uint32_t result = load(name, port);
        if (handle != nullptr)
            *handle = result;
    } catch (const Ezo& error) {
        return error.getCode();
    }
    return std::nullopt;
}

void LoadNeighbours::showPromptUntilCancelled(const std::function<void()>& whenShown) {
    const WindowHandle window = app.windowMessages.createWindow(ConfigurationFetcher::kAuthWindowTitle);
    {
        // The handle has to be stored before whenShown runs, because windowSent drops a cancel for
        // a window it does not know as the prompt.
        std::lock_guard<std::mutex> guard(promptMutex);
        promptWindow = window;
    }
    whenShown();
    // The lock is taken only now, so whenShown may itself cause the cancel without a deadlock. The
    // predicate catches a cancel that came before the wait, and without one the expectation fails
    // after kWaitMs.
    std::unique_lock<std::mutex> guard(promptMutex);
    EXPECT_TRUE(promptChanged.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return cancelled; }));
}

LoadNeighbours::ClosedWindow LoadNeighbours::lastClosedWindow() const {
    return closedWindows.empty() ? ClosedWindow() : closedWindows.back();
}

void LoadNeighbours::windowSent(const WindowMessage& message) {
    if (message.message != window_message::kCommand)
        return;
    if (message.window == FakeLoadConfigProgress::kHandle && message.wParam == dialog_result::kOk) {
        if (FakeLoadConfigProgress* progress = app.desktopDialogs.lastProgressWindow()) {
            closedWindows.push_back({progress->progressUpdates(), progress->wasDeactivated()});
            progress->close();
        }
        return;
    }
    if (message.wParam != dialog_result::kCancel)
        return;
    {
        std::lock_guard<std::mutex> guard(promptMutex);
        if (message.window != promptWindow)
            return;
        cancelled = true;
    }
    // The lock is already released here, so the woken waiter can take it at once.
    app.windowMessages.destroyWindow(message.window);
    promptChanged.notify_all();
}

} // namespace loadtest
