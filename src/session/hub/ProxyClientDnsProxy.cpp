#include "base/ezo/Ezo.h"
#include "base/threads/ScopedLock.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "session/SessionErrors.h"
#include "session/hub/ProxyClient.h"

#include <arpa/inet.h>

// Only this computer's programs may use the proxy: the driver redirects their queries to the
// loopback, and an address reachable from the LAN would relay anyone's queries into the private
// network.
void ProxyClient::createDnsProxy(bool dnsToProxy, bool netbiosToProxy) {
    Reference<DNSProxy> proxy(
        new DNSProxy(htonl(INADDR_LOOPBACK), services.dnsProxyPort, *services.localAddresses));
    proxy->setAlertListener(this);
    proxy->setAuthListener(this);
    proxy->setQRTPTunnelListener(this);
    bindUdpRedirect(*proxy);

    Reference<DNSProxy> replaced;
    {
        ScopedLock guard(&listLock);
        std::lock_guard<std::mutex> proxyGuard(dnsProxyLock);
        replaced = dnsProxy;
        dnsProxy = proxy;
    }
    if (replaced)
        replaced->stop();
    if (!proxy->start()) {
        {
            ScopedLock guard(&listLock);
            std::lock_guard<std::mutex> proxyGuard(dnsProxyLock);
            if (dnsProxy == proxy.get())
                dnsProxy = nullptr;
        }
        // Never started: dropping it closes its socket.
        throw Ezo(session::kDnsProxyNotStarted);
    }
    if (driverController) {
        if (dnsToProxy)
            driverController->setDnsProxyAddress(proxy->getLocalAddress(), proxy->getLocalPort());
        if (netbiosToProxy)
            driverController->setNetbiosProxyAddress(proxy->getLocalAddress(), proxy->getLocalPort());
    }
}

Reference<DNSProxy> ProxyClient::currentDnsProxy() {
    std::lock_guard<std::mutex> guard(dnsProxyLock);
    return dnsProxy;
}
