// test-label: net
// The loader as the session controller runs it: a load asked for over the loader goes through
// loadConfiguration on the loader thread, and stopping waits a bounded time for that thread to be
// done with the controller.
#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "qrtp/record/QRTPErrors.h"
#include "session/SessionErrors.h"
#include "session/loader/LoaderSettings.h"
#include "session/support/LoaderTestSupport.h"
#include "session/support/ProxyClientLoadFakes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRequestId = 0x0A0B0C0D;

// Every load here ends at the proxy detection, which gives a proxy without a port.
class ProxyClientLoader : public testing::Test, protected loadtest::LoadNeighbours {
protected:
    void SetUp() override {
        detectedProxy = "proxy-without-port";
        makeClient();
        client->setLastUnloadCallback([this](ProxyClient* which) {
            if (which == client.get())
                ++lastUnloadCalls;
        });
    }
    void TearDown() override {
        if (client)
            client->stopLoaderAcceptor(loadertest::kGuardMs);
        if (loaderThread.joinable())
            loaderThread.join();
    }

    // The UDP port of the loader, started on a thread of its own.
    uint16_t startLoader() {
        std::promise<uint16_t> port;
        std::future<uint16_t> bound = port.get_future();
        LoaderSettings settings = loadertest::freePorts();
        settings.bound = [&port](uint16_t udpPort, uint16_t) { port.set_value(udpPort); };
        loaderThread = std::thread([this, settings] { client->startLoaderAcceptor(settings); });
        if (bound.wait_for(std::chrono::milliseconds(loadertest::kGuardMs)) != std::future_status::ready)
            return 0;
        return bound.get();
    }

    // A load of the program's own on a thread of its own, held in its proxy detection until
    // releaseOwnLoad.
    void holdOwnLoad() {
        whileDetecting = [this, released = release.get_future().share()] {
            // The proxy is detected once per run: only the own load comes here.
            entered.set_value();
            released.wait();
        };
        ownLoad = std::thread([this] {
            try {
                client->loadConfiguration("own.example", 443, "own", nullptr, nullptr, nullptr, nullptr,
                                          true);
            } catch (const Ezo&) {
            }
        });
        entered.get_future().wait();
    }
    // The loader runs, the own load is held, and a launcher's LOAD waits for its turn; null when
    // it did not come to that.
    std::unique_ptr<loadertest::UdpClient> linkWaitingForItsTurn() {
        loadertest::LogLineWaiter waits("waits for its turn");
        const uint16_t port = startLoader();
        if (port == 0)
            return nullptr;
        holdOwnLoad();
        auto launcher = std::make_unique<loadertest::UdpClient>(port);
        if (!launcher->send(loadertest::loadMessage("corp.example", 443, "corp", "", kRequestId)) ||
            !waits.wait())
            return nullptr;
        return launcher;
    }
    // The reply to a launcher's LOAD of corp, after its acknowledgement; empty when the loader did
    // not start or the acknowledgement did not come.
    std::vector<uint8_t> replyToALink() {
        const uint16_t port = startLoader();
        if (port == 0)
            return {};
        loadertest::UdpClient launcher(port);
        if (!launcher.send(loadertest::loadMessage("corp.example", 443, "corp", "", kRequestId)) ||
            launcher.receive() != std::vector<uint8_t>{0x07, 0x00, 0x01, 0x20})
            return {};
        return launcher.receive();
    }
    void releaseOwnLoad() {
        release.set_value();
        ownLoad.join();
    }

    std::thread loaderThread;
    std::thread ownLoad;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<int> lastUnloadCalls{0};
};

TEST_F(ProxyClientLoader, FailedLoadIsAnsweredShownAndEndsTheLauncherMode) {
    EXPECT_EQ(replyToALink(), loadertest::replyBytes(kRequestId, 0, session::kInvalidProxyFormat));
    client->stopLoaderAcceptor(loadertest::kGuardMs);
    EXPECT_TRUE(client->isLoadedThroughLoader());
    EXPECT_EQ(app.alerts(), std::vector<uint32_t>{session::kInvalidProxyFormat});
    EXPECT_EQ(lastUnloadCalls.load(), 1);
    const std::vector<std::string> tooltips = app.trayIcon.tooltipsSet();
    ASSERT_FALSE(tooltips.empty());
    EXPECT_EQ(tooltips.front(), "Ambrel - " + FormatResourceString(48058));
}

TEST_F(ProxyClientLoader, LinkThatComesWhileAnotherLoadRunsWaitsForItsTurn) {
    const std::unique_ptr<loadertest::UdpClient> launcher = linkWaitingForItsTurn();
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->receive(), (std::vector<uint8_t>{0x07, 0x00, 0x01, 0x20}));
    releaseOwnLoad();
    // Loaded after the other (and failing on its own), not refused as "another load runs".
    const std::vector<uint8_t> reply = launcher->receive();
    EXPECT_EQ(reply.size(), 17u);
    EXPECT_NE(reply, loadertest::replyBytes(kRequestId, 0, session::kLoadRunning));
}

// The user's cancel ends a load with 666 too, as another load's refusal does: the link is answered
// with it at once, not loaded again.
TEST_F(ProxyClientLoader, ALinkWhoseLoadTheUserCancelledIsAnsweredAndNotLoadedAgain) {
    whileDetecting = [] { throw Ezo(qrtp::kCancelled); };
    EXPECT_EQ(replyToALink(), loadertest::replyBytes(kRequestId, 0, qrtp::kCancelled));
    EXPECT_EQ(proxyDetections.load(), 1);
    EXPECT_TRUE(app.alerts().empty());
}

TEST_F(ProxyClientLoader, StopEndsTheWaitOfALinkForItsTurn) {
    const std::unique_ptr<loadertest::UdpClient> launcher = linkWaitingForItsTurn();
    ASSERT_TRUE(launcher);
    client->stopLoaderAcceptor(loadertest::kGuardMs);
    loaderThread.join();
    EXPECT_EQ(launcher->receive(), (std::vector<uint8_t>{0x07, 0x00, 0x01, 0x20}));
    EXPECT_EQ(launcher->receive(), loadertest::replyBytes(kRequestId, 0, session::kLoadRunning));
    releaseOwnLoad();
}

// The end of the program cannot wait for a load toward a silent Access Point: the stop gives up
// at its limit, and the loader still ends once its request has.
TEST_F(ProxyClientLoader, StopGivesUpAtItsLimitWhileTheLoadIsServed) {
    std::future_status whileServing = std::future_status::deferred;
    bool stoppedWhileServing = true;
    whileDetecting = [&] {
        std::future<bool> stopped =
            std::async(std::launch::async, [&] { return client->stopLoaderAcceptor(1); });
        whileServing = stopped.wait_for(std::chrono::milliseconds(loadertest::kGuardMs));
        if (whileServing == std::future_status::ready)
            stoppedWhileServing = stopped.get();
    };
    const uint16_t port = startLoader();
    ASSERT_NE(port, 0);
    loadertest::UdpClient launcher(port);
    ASSERT_TRUE(launcher.send(loadertest::loadMessage("corp.example", 443, "corp")));
    loaderThread.join();
    EXPECT_EQ(whileServing, std::future_status::ready);
    EXPECT_FALSE(stoppedWhileServing);
    EXPECT_TRUE(client->stopLoaderAcceptor(loadertest::kGuardMs));
}

TEST_F(ProxyClientLoader, DestroyingTheControllerStopsItsLoaderFirst) {
    const uint16_t port = startLoader();
    ASSERT_NE(port, 0);
    client.reset();
    loaderThread.join();
    // The ports are free again.
    const int fd = loadertest::boundLoopbackUdp(port);
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(ProxyClientLoader, StopBeforeStartMeansTheLoaderNeverListens) {
    client->stopLoaderAcceptor(loadertest::kGuardMs);
    bool bound = false;
    LoaderSettings settings = loadertest::freePorts();
    settings.bound = [&bound](uint16_t, uint16_t) { bound = true; };
    client->startLoaderAcceptor(settings);
    EXPECT_FALSE(bound);
    EXPECT_TRUE(app.trayIcon.tooltipsSet().empty());
}

} // namespace
