#include "session/hub/ProxyClient.h"

#include "app/api/DesktopApplication.h"
#include "app/api/NotificationIcon.h"
#include "base/net/TrafficCounters.h"
#include "base/objects/UserCommunication.h"
#include "base/threads/ScopedLock.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/tunnel/ProxyAuthListener.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "qrtp/udp/QRTPTunnelUDP.h"
#include "session/config/ConfigCache.h"
#include "session/stores/RegistryJournal.h"
#include "session/unload/TeardownStep.h"
#include "sysint/dns/RegisterDns.h"
#include "sysint/http/WinInetProxyCredentials.h"

#include <cstdlib>
#include <ctime>

namespace {

constexpr uint32_t kLoaderStopWaitMs = 3000;

} // namespace

ProxyClient::ProxyClient(const ProxyClientServices& services) : services(services) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    std::string product = services.app->productName();
    std::string version = services.app->fileVersion();
    if (!product.empty() && !version.empty())
        userAgent = product + "/" + version;
    QRTPTunnel::setUserAgent(userAgent);

    // Addresses and suffixes an earlier run left behind.
    if (services.makeQuillon) {
        std::unique_ptr<QuillonInstance> quillon = services.makeQuillon();
        if (quillon)
            quillon->releaseall(0);
    }
    usercomm::UserCommunication::start();

    ProxyAuthListener::getInstance()->setPrompt(
        [this](uint8_t* buffer, int length, int capacity, const std::string& realm) {
            return promptProxyLogin(buffer, length, capacity, realm);
        });
    WinInetProxyCredentials::setPrompt(promptProxyCredentials);
}

// At exit whatever is still loaded is torn down under listLock, the shared objects end, and
// Quillon forgets every address and suffix of this client.
ProxyClient::~ProxyClient() {
    // A loader thread the application did not stop would serve a controller that is gone, so
    // this one wait has no bound. The program never meets it: its loader thread holds the
    // controller until that thread ends.
    if (!stopLoaderAcceptor(kLoaderStopWaitMs))
        loaderSignal->waitDone(-1);
    // The prompts reach this object; later requests are cancelled instead.
    WinInetProxyCredentials::setPrompt(nullptr);
    ProxyAuthListener::getInstance()->setPrompt(nullptr);

    {
        ScopedLock guard(&listLock);
        destroyAllConfigurations(true, true);
        stopServerEntries();
        stopDnsProxy();
        TrafficCounters ignored;
        stopIdlePairs(ignored, true);
        releaseNameRegistration();
        releaseDriverController();
        runTeardownStep("registry journal", [] { getRegistryJournal().restoreRegistryJournal(); });
        runTeardownStep("launcher release", [this] { releaseLauncher(); });
        runTeardownStep("Quillon release", [this] {
            std::unique_ptr<QuillonInstance> quillon =
                services.makeQuillon ? services.makeQuillon() : nullptr;
            if (quillon)
                quillon->releaseall(0);
        });
        runTeardownStep("tray icon removal", [this] { services.app->tray().remove(); });
    }
    // Alerts and prompts the stopped tunnels queued call this client: they run while it still
    // exists (and without the list lock, which they may take). Nothing is queued for it afterwards.
    usercomm::UserCommunication::waitForEarlierJobs();
}
