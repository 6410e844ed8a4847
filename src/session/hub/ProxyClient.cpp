#include "session/hub/ProxyClient.h"

#include "app/Ambrel.h"
#include "base/UserCommunication.h"
#include "qrtp/DNSProxy.h"
#include "qrtp/ProxyAuthListener.h"
#include "qrtp/QRTPTunnel.h"
#include "qrtp/QRTPTunnelHelper.h"
#include "qrtp/QRTPTunnelTCP.h"
#include "qrtp/QRTPTunnelUDP.h"
#include "session/config/ConfigCache.h"
#include "sysint/dns/RegisterDns.h"
#include "sysint/http/WinInetProxyCredentials.h"

#include <cstdlib>
#include <ctime>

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

// Unloading proper (commands, drives, rules) is the unload's work; what is left here are the
// shared objects that still run.
ProxyClient::~ProxyClient() {
    // The prompts reach this object; later requests are cancelled instead.
    WinInetProxyCredentials::setPrompt(nullptr);
    ProxyAuthListener::getInstance()->setPrompt(nullptr);
    Reference<DNSProxy> proxy = currentDnsProxy();
    {
        std::lock_guard<std::mutex> guard(dnsProxyLock);
        dnsProxy = nullptr;
    }
    if (proxy)
        proxy->stop();
    for (const std::shared_ptr<ServerEntry>& entry : serverEntries)
        if (entry->helper)
            entry->helper->stop();
    serverEntries.clear();
    for (const std::unique_ptr<DynamicTunnelPair>& pair : dynamicTunnelPairs) {
        if (pair->tcp)
            pair->tcp->stop();
        if (pair->udp)
            pair->udp->stop();
    }
    dynamicTunnelPairs.clear();
    nameRegistration.reset();
    if (driverController)
        driverController->deactivateDriver();
}
