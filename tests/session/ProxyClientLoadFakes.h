#pragma once

// What ProxyClient::loadConfiguration is given of its neighbours in tests: the fake desktop
// application (its main window belongs to the thread that makes this object, the GUI thread),
// driver installer and controller, and recording stand-ins for the machine's proxy settings, the
// update server and the fallback pause.
#include "app/api/WindowMessage.h"
#include "base/ezo/Ezo.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeDriverController.h"
#include "fixtures/fakes/FakeInstallDriver.h"
#include "fixtures/fakes/FakeLoadConfigProgress.h"
#include "session/ProxyClientTestSupport.h"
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

constexpr const char* kHost = "ap.example";
constexpr int kWaitMs = 60000;

class LoadNeighbours {
protected:
    LoadNeighbours() {
        app.windowMessages.setOnSend([this](const WindowMessage& message) { windowSent(message); });
        // The real dialog shows itself only when the chain check failed; the tests' chain is trusted.
        app.desktopDialogs.onCertValidation = [](const std::string&) { return dialog_result::kOk; };
    }
    ~LoadNeighbours() { app.windowMessages.setOnSend(nullptr); }

    void makeClient() {
        ProxyClientServices services;
        services.app = &app;
        services.localAddresses = &localAddresses;
        services.installer = &installer;
        services.dnsProxyPort = 0;
        services.computerName = [] { return std::string("workstation"); };
        services.makeDriverController = []() -> std::unique_ptr<DriverController> {
            return std::make_unique<FakeDriverController>();
        };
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
        services.fallbackPause = [this](uint32_t milliseconds) { pauses.push_back(milliseconds); };
        client = std::make_unique<ProxyClient>(services);
    }

    uint32_t load(const std::string& name, uint16_t port, bool fromUserInterface = true,
                  const char* cookies = nullptr) {
        return client->loadConfiguration(kHost, port, name.c_str(), &redirectUrl, &redirectTarget, cookies,
                                         nullptr, fromUserInterface);
    }
    // The load's error code; nullopt when it returned (its result in handle).
    std::optional<uint32_t> loadError(const std::string& name, uint16_t port, uint32_t* handle = nullptr) {
        try {
            const uint32_t result = load(name, port);
            if (handle != nullptr)
                *handle = result;
        } catch (const Ezo& error) {
            return error.getCode();
        }
        return std::nullopt;
    }

    // A login prompt window, open until the fetch sends it a cancel; whenShown runs once it is up.
    void showPromptUntilCancelled(const std::function<void()>& whenShown) {
        const WindowHandle window = app.windowMessages.createWindow(ConfigurationFetcher::kAuthWindowTitle);
        {
            std::lock_guard<std::mutex> guard(promptMutex);
            promptWindow = window;
        }
        whenShown();
        std::unique_lock<std::mutex> guard(promptMutex);
        EXPECT_TRUE(
            promptChanged.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return cancelled; }));
    }

    FakeAmbrel app; // made on the test's thread: its GUI thread
    NoLocalAddresses localAddresses;
    FakeInstallDriver installer;
    std::unique_ptr<ProxyClient> client;
    std::string redirectUrl;
    std::string redirectTarget;

    std::atomic<int> proxyDetections{0};
    std::function<void()> whileDetecting; // set before the loads
    std::string detectedProxy;            // "" for none
    std::string updateServer;             // written by a load only when it starts empty
    std::vector<uint32_t> pauses;

    // What a progress window showed when it was sent IDOK (the load deletes it afterwards).
    struct ClosedWindow {
        std::vector<std::pair<int, std::string>> updates;
        bool deactivated = false;
    };
    // The loading thread adds; read after the loads.
    std::vector<ClosedWindow> closedWindows;
    ClosedWindow lastClosedWindow() const {
        return closedWindows.empty() ? ClosedWindow() : closedWindows.back();
    }

private:
    // The progress window closes on IDOK, as the real one does; a prompt window on a cancel.
    void windowSent(const WindowMessage& message) {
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
        app.windowMessages.destroyWindow(message.window);
        promptChanged.notify_all();
    }

    std::mutex promptMutex;
    std::condition_variable promptChanged;
    WindowHandle promptWindow = 0;
    bool cancelled = false;
};

} // namespace loadtest
