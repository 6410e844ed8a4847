#pragma once

// What ProxyClient::loadConfiguration is given of its neighbours in tests: the fake desktop
// application (its main window belongs to the thread that makes this object, the GUI thread),
// driver installer and controller, and recording stand-ins for the machine's proxy settings, the
// update server and the fallback pause.
#include "app/api/WindowMessage.h"
#include "base/ezo/Ezo.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeLoadConfigProgress.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/network/NetTestBasics.h"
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

using nettest::kHost;
using nettest::kWaitMs;

class LoadNeighbours {
protected:
    LoadNeighbours();
    ~LoadNeighbours() { app.windowMessages.setOnSend(nullptr); }

    void makeClient();

    uint32_t load(const std::string& name, uint16_t port, bool fromUserInterface = true,
                  const char* cookies = nullptr);
    // The load's error code; nullopt when it returned (its result in handle).
    std::optional<uint32_t> loadError(const std::string& name, uint16_t port, uint32_t* handle = nullptr);

    // A login prompt window, open until the fetch sends it a cancel; whenShown runs once it is up.
    void showPromptUntilCancelled(const std::function<void()>& whenShown);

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
    ClosedWindow lastClosedWindow() const;

private:
    // The progress window closes on IDOK, as the real one does; a prompt window on a cancel.
    void windowSent(const WindowMessage& message);

    std::mutex promptMutex;
    std::condition_variable promptChanged;
    WindowHandle promptWindow = 0;
    bool cancelled = false;
};

} // namespace loadtest
