// test-label: unit race
// The end of the program while the session worker or the loader is held on the network past its
// bound: the dialog, the tray, the window system and the back-end are gone when they go on.
#include "app/main/AmbrelDlg.h"
#include "app/main/support/FakeSessionClient.h"
#include "app/main/support/Gate.h"
#include "app/tray/SimpleTray.h"
#include "base/system/ProcessEnd.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/headless/HeadlessBackend.h"
#include "session/stores/BookmarkHandler.h"
#include "session/stores/RecentHistoryHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace platform::ui;

namespace {

constexpr uint32_t kErrorConnectTimedOut = 10060;

struct Gates {
    // Opened by the client: a load or the loader has begun, the client is gone.
    Gate loading;
    Gate listening;
    Gate gone;
    // Opened by the test once everything of the GUI is gone: the network answers.
    Gate network;
};

// A load and the loader's request both wait for the network; the loader's stop waits for its
// request, without a bound of its own, as a load toward a silent Access Point would hold it.
class HeldClient : public FakeSessionClient {
public:
    explicit HeldClient(std::shared_ptr<Gates> gates) : gates(std::move(gates)) {
        loadError = Ezo(kErrorConnectTimedOut);
        throughLoader = true;
    }
    ~HeldClient() override { gates->gone.open(); }

    uint32_t loadConfiguration(const std::string& host, uint16_t port, const std::string& conf,
                               std::string* openTarget, std::string* errorText,
                               const char* exceptAddresses) override {
        gates->loading.open();
        gates->network.wait();
        return FakeSessionClient::loadConfiguration(host, port, conf, openTarget, errorText, exceptAddresses);
    }
    // The request fails and no configuration is left: the launcher's program is told to end.
    void startLoaderAcceptor() override {
        gates->listening.open();
        gates->network.wait();
        if (lastUnload)
            lastUnload();
    }
    void stopLoaderAcceptor(uint32_t) override { gates->network.wait(); }

private:
    std::shared_ptr<Gates> gates;
};

class AmbrelDlgEndTest : public testing::Test {
protected:
    void open(AmbrelDlg::Flags flags) {
        AmbrelDlg::Services services;
        services.app = &app;
        services.tray = tray.get();
        services.makeClient = [shared = gates](const std::shared_ptr<GuiLink>&) {
            return std::make_unique<HeldClient>(shared);
        };
        services.favorites = &favorites;
        services.history = &history;
        services.syncServer = [] { return std::string(); };
        services.loaderJoinMs = 50;
        services.workerJoinMs = 50;
        dialog = std::make_unique<AmbrelDlg>(*system, flags, std::move(services));
        ASSERT_TRUE(dialog->create());
    }
    // DestroyWindow within its bounds, then everything of the GUI goes, then the network answers.
    void endWhileHeld() {
        dialog->DestroyWindow();
        EXPECT_TRUE(ProcessEnd::threadsLeftRunning());
        dialog.reset();
        tray.reset();
        system.reset();
        backend.reset();
        gates->network.open();
        ASSERT_TRUE(gates->gone.wait());
    }

    std::shared_ptr<Gates> gates = std::make_shared<Gates>();
    std::unique_ptr<HeadlessBackend> backend = std::make_unique<HeadlessBackend>();
    std::unique_ptr<WindowSystem> system = std::make_unique<WindowSystem>(*backend);
    std::unique_ptr<SimpleTray> tray = std::make_unique<SimpleTray>(*system);
    // Outlives the test: an alert raised after the end must not reach it.
    FakeAmbrel app;
    BookmarkHandler favorites;
    RecentHistoryHandler history;
    std::unique_ptr<AmbrelDlg> dialog;
};

// The failed load alerts, ends the program (no link loaded) and reports its job done.
TEST_F(AmbrelDlgEndTest, ALinkLoadThatOutlivesTheEndReachesNothingOfTheGui) {
    open({true, false, false, false});
    dialog->loadLinks({{"silent.example", "corp", 443}}, "", true);
    ASSERT_TRUE(gates->loading.wait());
    endWhileHeld();
    EXPECT_TRUE(app.alerts().empty());
}

// The worker's last job waits in the loader's stop while the loader serves a request; the request
// fails and the launcher's "last unload" posts the close.
TEST_F(AmbrelDlgEndTest, ALoaderThatHoldsTheStopPastTheEndReachesNothingOfTheGui) {
    open({false, true, false, false});
    dialog->startupActions();
    ASSERT_TRUE(gates->listening.wait());
    endWhileHeld();
    EXPECT_TRUE(app.alerts().empty());
}

} // namespace
