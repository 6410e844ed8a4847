// test-label: unit
// A driver controller that gave the driver up: the session leaves its own thread alone, has the
// main window run the unload, and then nothing that redirected through the driver stays loaded.
#include "app/api/WindowMessage.h"
#include "base/ezo/Ezo.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "session/config/ConfigCache.h"
#include "session/config/HostRecordDynamic.h"
#include "session/support/ProxyClientUnloadTestSupport.h"
#include "session/support/SessionServicesFixture.h"
#include "sysint/driver/DriverControllerErrors.h"

#include <algorithm>
#include <thread>

namespace {

using servicestest::SessionServicesFixture;
using unloadtest::StandInTunnel;
using unloadtest::UnloadQuillon;

class DriverLost : public SessionServicesFixture {
protected:
    void SetUp() override {
        quillon = suffixes.factory();
        makeClient();
        client->setupDriver(nullptr);
        ASSERT_TRUE(driverLost) << "the controller was made without being told where a loss goes";
    }
    // The client asks the service on its way out, which must find it.
    void TearDown() override { client.reset(); }

    // A loaded configuration with one tunnel, redirecting through the driver when dynamic.
    Reference<StandInTunnel> load(bool dynamic, const std::string& suffix, CountedPtr<ConfigCache>& out) {
        out = CountedPtr<ConfigCache>(new ConfigCache);
        out->host = "ap.example";
        out->port = 443;
        out->dnsSuffix = suffix;
        if (dynamic)
            out->resources.push_back(std::make_unique<HostRecordDynamic>());
        Reference<StandInTunnel> tunnel(new StandInTunnel(0, 0));
        out->tunnels.push_back(Reference<QRTPTunnel>(tunnel));
        ProxyClientTestAccess::addConfiguration(*client, out);
        return tunnel;
    }

    size_t driverLostPosts() {
        const std::vector<WindowMessage> posted = app.windowMessages.posted();
        return static_cast<size_t>(
            std::count_if(posted.begin(), posted.end(), [this](const WindowMessage& m) {
                return m.message == window_message::kDriverLost && m.window == app.mainWindow;
            }));
    }

    UnloadQuillon suffixes;
};

TEST_F(DriverLost, TheMainWindowUnloadsWhatRedirectedThroughTheDriver) {
    CountedPtr<ConfigCache> redirected;
    CountedPtr<ConfigCache> forwardedOnly;
    const Reference<StandInTunnel> redirectedTunnel = load(true, "corp.example", redirected);
    const Reference<StandInTunnel> forwardedTunnel = load(false, "", forwardedOnly);

    // Told on the controller's own thread, which the unload would wait for.
    std::thread controllerThread([this] { driverLost(Ezo(sysint::kDriverCommunicationError)); });
    controllerThread.join();
    EXPECT_EQ(ProxyClientTestAccess::configurations(*client).size(), 2u)
        << "unloaded on the controller's thread";
    ASSERT_EQ(driverLostPosts(), 1u) << "the main window was not asked to unload";

    const size_t serviceCallsBefore = suffixes.calls().size();
    client->unloadDriverConfigurations();

    const std::list<CountedPtr<ConfigCache>>& left = ProxyClientTestAccess::configurations(*client);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front()->handle, forwardedOnly->handle);
    EXPECT_TRUE(redirectedTunnel->stopped);
    EXPECT_FALSE(forwardedTunnel->stopped);
    const std::vector<std::string> serviceCalls = suffixes.calls();
    EXPECT_EQ(std::vector<std::string>(serviceCalls.begin() + static_cast<std::ptrdiff_t>(serviceCallsBefore),
                                       serviceCalls.end()),
              std::vector<std::string>{"removeDnsSuffix corp.example"});
    EXPECT_EQ(ProxyClientTestAccess::driverController(*client), nullptr)
        << "the controller that gave up stays for the next load";

    client->setupDriver(nullptr);
    EXPECT_EQ(controllersMade, 2);
}

} // namespace
