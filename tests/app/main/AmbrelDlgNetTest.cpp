// test-label: net
// "Connect" of the main dialog over the session controller itself, against the in-process test
// Access Point: the load runs on the session worker, never on the GUI thread.
#include "app/main/ProxySessionClient.h"
#include "app/main/support/MainDialogTest.h"
#include "app/startup/Link.h"
#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "base/net/HostAddressCache.h"
#include "fixtures/ap/TrustedTestAp.h"
#include "fixtures/fakes/FakeLoadConfigProgress.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "qrtp/tls/SSLSocketNative.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/hub/ProxyClient.h"
#include "testap/TestAccessPoint.h"
#include "testap/TestPki.h"
#include "testap/config/ApConfigScript.h"
#include "testap/config/ApConfigService.h"
#include "testap/config/ApDocumentFolder.h"
#include "testap/services/ApSessionService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace platform::ui;

namespace {

// The session controller, noting the thread each load runs on.
class WatchedSessionClient : public ProxySessionClient {
public:
    using ProxySessionClient::ProxySessionClient;
    uint32_t loadConfiguration(const std::string& host, uint16_t port, const std::string& conf,
                               std::string* openTarget, std::string* errorText,
                               const char* exceptAddresses) override {
        loadThread = std::this_thread::get_id();
        return ProxySessionClient::loadConfiguration(host, port, conf, openTarget, errorText,
                                                     exceptAddresses);
    }
    std::thread::id loadThread;
};

class AmbrelDlgNetTest : public MainDialogTest {
protected:
    static void SetUpTestSuite() {
        pki = makeTrustedTestPki();
        server = pki->issueServer("main-dialog-ap", {"localhost", "ap.example"}, {"127.0.0.1"});
    }
    static void TearDownTestSuite() {
        SSLSocketNative::release();
        pki.reset();
    }

    void SetUp() override {
        MainDialogTest::SetUp();
        const std::filesystem::path folder =
            std::filesystem::path(std::getenv("AMBREL_ROOT")) / "ap-documents";
        std::filesystem::create_directories(folder / "configs");
        std::ofstream(folder / "client.ezo", std::ios::binary)
            << "5039901 Catalogue text of the test Access Point\n";
        ap = startTestAp(
            server, {testap::ApConfigService::factory(std::make_shared<testap::ApDocumentFolder>(folder),
                                                      std::make_shared<testap::ApConfigScript>()),
                     testap::ApSessionService::factory(std::make_shared<testap::ApSessionService::Log>())});
        tunneltest::resolvedPort() = ap->port();
        HostAddressCache::clearAll();
        HostAddressCache::setResolver(tunneltest::loopbackResolver);
        QRTPTunnel::clearCookies();
        app.desktopDialogs.onCertValidation = [](const std::string&) { return dialog_result::kOk; };
        // The load closes its progress window with an OK it sends; the fake window ends on it.
        app.windowMessages.setOnSend([this](const WindowMessage& message) {
            if (message.message == window_message::kCommand &&
                message.window == FakeLoadConfigProgress::kHandle && message.wParam == dialog_result::kOk) {
                if (FakeLoadConfigProgress* progress = app.desktopDialogs.lastProgressWindow())
                    progress->close();
            }
        });

        AmbrelDlg::Services made = services([this] {
            ProxyClientServices proxyServices;
            proxyServices.app = &app;
            proxyServices.localAddresses = &localAddresses;
            proxyServices.dnsProxyPort = 0;
            proxyServices.computerName = [] { return std::string("workstation"); };
            proxyServices.detectProxy = [](const char*, std::string&) { return false; };
            proxyServices.getAutoUpdateServer = [] { return std::string(); };
            auto client = std::make_unique<WatchedSessionClient>(proxyServices);
            watched = client.get();
            return client;
        });
        open({true, false, false, true}, std::move(made));
        storeDefaultServer("ap.example:" + std::to_string(ap->port()));
    }
    void TearDown() override {
        MainDialogTest::TearDown(); // unloads while the Access Point still answers
        app.windowMessages.setOnSend(nullptr);
        ap->stop();
        HostAddressCache::setResolver(nullptr);
        HostAddressCache::clearAll();
    }

    static inline std::unique_ptr<testap::TestPki> pki;
    static inline testap::TestPki::Issued server;
    std::unique_ptr<testap::TestAccessPoint> ap;
    NoLocalAddresses localAddresses;
    WatchedSessionClient* watched = nullptr;
};

TEST_F(AmbrelDlgNetTest, AConnectTheAccessPointCannotServeRunsOnTheWorkerAndKeepsTheLabel) {
    choose(TrayMenu::kConnect);
    // The GUI thread goes on at once: the menu opens again while the load may still wait.
    choose(0);
    EXPECT_EQ(menus.size(), 2u);
    runJobs();
    EXPECT_NE(watched->loadThread, std::thread::id());
    EXPECT_NE(watched->loadThread, std::this_thread::get_id());
    // No "installeddefault" there: the server is not configured for installed clients.
    EXPECT_EQ(app.alerts(), (std::vector<uint32_t>{5030182}));
    EXPECT_EQ(dialog->defaultConnection(), 0u);
    EXPECT_EQ(dialog->trayMenu().findCommand(TrayMenu::kConnect)->text, "Connect");
}

// Holds a load as running (a link handed over by a second copy, say) until a load says that it
// waits for its turn; then, on that load's thread and before it waits, the held load ends.
class HeldLoad {
public:
    explicit HeldLoad(std::atomic<bool>& running)
        : running(running), level(Logger::getInstance()->getLevel()) {
        running = true;
        Logger::getInstance()->setLevel(LOG_LEVEL_TRACE);
        Logger::getInstance()->addModule("held-load", new Sink(*this));
    }
    ~HeldLoad() {
        Logger::getInstance()->addModule("held-load", nullptr);
        Logger::getInstance()->setLevel(level);
    }
    HeldLoad(const HeldLoad&) = delete;
    HeldLoad& operator=(const HeldLoad&) = delete;

    std::atomic<int> waits{0};

private:
    class Sink : public LogModule {
    public:
        explicit Sink(HeldLoad& owner) : owner(owner) {}
        void write(const std::string& line, unsigned) override {
            if (line.find("waits for its turn") != std::string::npos && owner.running.exchange(false))
                ++owner.waits;
        }

    private:
        HeldLoad& owner;
    };

    std::atomic<bool>& running;
    unsigned level;
};

// The program's own link while another load runs: it waits for its turn, then goes to the Access
// Point (which has no such configuration, and the user is told), not dropped without a word.
TEST_F(AmbrelDlgNetTest, TheOwnLinkWaitsForARunningLoadAndThenReachesTheAccessPoint) {
    HeldLoad held(ProxyClientTestAccess::loadRunning(watched->proxyClient()));
    dialog->loadLinks({{"ap.example", "corp", ap->port()}}, "", true);
    runJobs();
    EXPECT_EQ(held.waits, 1);
    EXPECT_EQ(app.alerts(), (std::vector<uint32_t>{5030189}));
    EXPECT_EQ(system.run(), Link::kNoneLoadedExitCode);
}

} // namespace
