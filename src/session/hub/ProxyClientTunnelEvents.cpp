#include "app/api/DesktopApplication.h"
#include "app/api/NotificationIcon.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "platform/net/Socket.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "session/hub/ProxyClient.h"

// These run on engine and tunnel threads, some with the tunnel module lock held, so they never
// take listLock (a build holds it across connects). Each report changes the entry's flag word
// with one atomic operation, which also makes a repeated report a no-op.

namespace {

constexpr unsigned kTitleEstablished = 48020;
constexpr unsigned kTextConnected = 48021;
constexpr unsigned kTitleLost = 48022;
constexpr unsigned kTextReconnecting = 48023;
constexpr unsigned kTextAcquired = 48025;

// The information balloon of an established connection and the icon that goes with it.
void showEstablished(NotificationIcon& tray, const std::string& text) {
    tray.showBalloon(NotificationIcon::kInformation, FormatResourceString(kTitleEstablished), text);
    tray.setIcon(NotificationIcon::kIconConnected);
}

} // namespace

bool ProxyClient::isConnectBlocked(const std::string& host, uint16_t port) {
    std::shared_ptr<ServerEntry> entry = findServerEntry(host.c_str(), port);
    return !entry || entry->has(ServerEntry::kBlocked);
}

void ProxyClient::onTunnelConnected(const std::string& host, uint16_t port) {
    std::shared_ptr<ServerEntry> entry = findServerEntry(host.c_str(), port);
    if (!entry || !entry->set(ServerEntry::kConnected))
        return;
    if (!entry->has(ServerEntry::kAcquireIp)) {
        // The acquired-address balloon stands for this one.
        showEstablished(services.app->tray(), FormatResourceString(kTextConnected, host.c_str(), port));
        disconnected = false;
        LOG_DEBUG("Connection Established to %s:%hu", host.c_str(), port);
    }
    statusStale = true;
    switchForwarding(*entry, true);
}

void ProxyClient::onTunnelDisconnected(const std::string& host, uint16_t port) {
    std::shared_ptr<ServerEntry> entry = findServerEntry(host.c_str(), port);
    if (!entry || !entry->clear(ServerEntry::kConnected))
        return;
    reportLoss(host, port);
    switchForwarding(*entry, false);
}

// An idle connection was never reported as connected, so the loss is told whatever kConnected
// says; a later failed connect finds kConnected clear and does not tell it again.
void ProxyClient::onChannelEngineLost(const std::string& host, uint16_t port) {
    std::shared_ptr<ServerEntry> entry = findServerEntry(host.c_str(), port);
    if (!entry)
        return;
    entry->clear(ServerEntry::kConnected);
    LOG_INFO("The connection to the Access Point %s:%hu ended", host.c_str(), port);
    reportLoss(host, port);
    switchForwarding(*entry, false);
}

// The tooltip is set with the icon, so that hovering tells the same as the icon at once.
void ProxyClient::reportLoss(const std::string& host, uint16_t port) {
    statusStale = true;
    if (quietDisconnect)
        return;
    NotificationIcon& tray = services.app->tray();
    tray.showBalloon(NotificationIcon::kWarning, FormatResourceString(kTitleLost),
                     FormatResourceString(kTextReconnecting, host.c_str(), port));
    tray.setIcon(NotificationIcon::kIconConnectionLost);
    setTrayTooltip(FormatResourceString(kTitleLost).c_str());
    disconnected = true;
    LOG_DEBUG("Disconnected from %s:%hu", host.c_str(), port);
}

void ProxyClient::onTunnelAcquireAddress(const std::string& host, uint16_t port, uint32_t address) {
    std::shared_ptr<ServerEntry> entry = findServerEntry(host.c_str(), port);
    if (!entry || address == 0)
        return;
    const bool known = entry->acquiredAddress.exchange(address) == address;
    showEstablished(
        services.app->tray(),
        known ? FormatResourceString(kTextConnected, host.c_str(), port)
              : FormatResourceString(kTextAcquired, platform::ipv4Text(address).c_str(), host.c_str(), port));
    disconnected = false;
    statusStale = true;
    if (!known)
        registerLocalHostName(address);
    LOG_DEBUG("Connection Established to %s:%hu", host.c_str(), port);
    switchForwarding(*entry, true);
}

void ProxyClient::switchForwarding(const ServerEntry& entry, bool on) {
    Reference<DNSProxy> proxy = currentDnsProxy();
    if (!proxy)
        return;
    proxy->setDnsForwarding(on && entry.has(ServerEntry::kDnsForwarding));
    proxy->setWinsForwarding(on && entry.has(ServerEntry::kWinsForwarding));
    if (on)
        LOG_DEBUG("Enable DNS Forwarding");
    else
        LOG_DEBUG("Disable DNS Forwarding");
}
