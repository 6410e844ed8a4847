/*
 * Gathers what the session shows of itself: server names, configuration summaries, traffic totals
 * and the tray tooltip. The configuration list and its tunnels are read under listLock. Listing
 * configurations and refreshing the tooltip only try that lock, falling back to the last list or
 * to a later refresh, so neither waits behind a long holder. The tooltip is built from the same
 * totals that collectStatistics hands out.
 */
#include "app/api/DesktopApplication.h"
#include "app/api/NotificationIcon.h"
#include "app/api/dialogs/LoadProgressView.h"
#include "base/ezo/ResourceStrings.h"
#include "base/net/TrafficCounters.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Socket.h"
#include "platform/system/Clock.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "qrtp/udp/QRTPTunnelUDP.h"
#include "session/config/ConfigCache.h"
#include "session/hub/ProxyClient.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr unsigned kTextConnectionLost = 48022;
constexpr unsigned kTextIdle = 48058;
constexpr unsigned kTextOneConnection = 48059;
constexpr unsigned kTextConnections = 48060;
// The tooltip changes at most this often, so mouse moves over the icon do not walk every tunnel.
constexpr uint32_t kStatusIntervalMs = 700;

std::string connectionText(uint32_t count, uint32_t address) {
    std::string text;
    if (count == 0)
        text = FormatResourceString(kTextIdle);
    else if (count == 1)
        text = "1 " + FormatResourceString(kTextOneConnection);
    else
        text = std::to_string(count) + FormatResourceString(kTextConnections);
    // Address 0 stands for no acquired address and adds no suffix.
    if (address != 0)
        text += " - " + platform::ipv4Text(address);
    return text;
}

} // namespace

// The configuration list is copied under listLock and formatted after it.
void ProxyClient::getServerList(std::list<std::string>* out) {
    if (out == nullptr)
        return;
    std::vector<std::pair<std::string, uint16_t>> servers;
    {
        ScopedLock guard(&listLock);
        for (const CountedPtr<ConfigCache>& configuration : configurations)
            servers.emplace_back(configuration->host, configuration->port);
    }
    // Cleared only once the copy is complete; with a null argument the method has already
    // returned.
    out->clear();
    for (const auto& [host, port] : servers) {
        std::string text = port == 443 ? host : host + ":" + std::to_string(port);
        // Duplicates are judged by the finished text, so two configurations on the same host and
        // port give one entry, at the place of the first.
        if (std::find(out->begin(), out->end(), text) == out->end())
            out->push_back(std::move(text));
    }
}

std::vector<ConfigurationSummary> ProxyClient::listConfigurations() {
    std::vector<ConfigurationSummary> list;
    // When the list is busy the caller gets the result of the last successful call, which is empty
    // before there has been one.
    if (!listLock.tryLock()) {
        std::lock_guard<std::mutex> guard(listedLock);
        return lastListed;
    }
    {
        // Adopt takes over the lock that tryLock already holds, so it is released once at the end
        // of this block. listedLock is taken only afterwards, so the two are never held together
        // here.
        ScopedLock guard(&listLock, ScopedLock::Adopt{});
        for (const CountedPtr<ConfigCache>& configuration : configurations)
            list.push_back({configuration->handle, configuration->host, configuration->port,
                            configuration->name, configuration->displayName});
    }
    std::lock_guard<std::mutex> guard(listedLock);
    lastListed = list;
    return list;
}

void ProxyClient::collectStatistics(TrafficCounters& total) {
    ScopedLock guard(&listLock);
    collectStatisticsLocked(total);
}

// The caller must hold listLock. It is split from collectStatistics so that updateStatus can use
// it with the lock it got from tryLock.
void ProxyClient::collectStatisticsLocked(TrafficCounters& total) {
    for (const CountedPtr<ConfigCache>& configuration : configurations) {
        for (const Reference<QRTPTunnel>& tunnel : configuration->tunnels)
            tunnel->getStatistics(total);
        if (configuration->reverseTunnel)
            configuration->reverseTunnel->getStatistics(total);
    }
    // Either half of a pair may be absent, so each is tested by itself.
    for (const std::unique_ptr<DynamicTunnelPair>& pair : dynamicTunnelPairs) {
        if (pair->tcp)
            pair->tcp->getStatistics(total);
        if (pair->udp)
            pair->udp->getStatistics(total);
    }
    // Reading dnsProxy under listLock alone is enough, because createDnsProxy changes it while
    // holding both listLock and dnsProxyLock.
    if (dnsProxy)
        dnsProxy->getStatistics(total);
    // These sums are kept apart from the live tunnels' own counters, so they are added once, after
    // the loops.
    total.addBytesReceived(bytesReceivedClosed);
    total.addBytesSent(bytesSentClosed);
}

// The clock is compared as an unsigned difference of 32-bit milliseconds, so the tooltip keeps
// changing after the counter wraps.
void ProxyClient::updateStatus() {
    // Lost engines are handled before the interval test and the lock attempt, so neither can delay
    // them.
    for (const auto& [host, port] : QRTPTunnel::takeLostChannelEngines())
        onChannelEngineLost(host, port);
    const auto now = static_cast<uint32_t>(platform::Clock::current().monotonicMilliseconds());
    // Reading and clearing in one atomic step keeps a request that arrives later for the next
    // refresh. A set flag also bypasses the interval below: with the last change at 0xFFFFFF00 and
    // now at 0x00000100, the difference is 512 ms, which returns early unless stale was set.
    const bool stale = statusStale.exchange(false);
    if (!stale && now - lastStatusClock < kStatusIntervalMs)
        return;
    // The lost-connection text is set once and then repeated only on a stale request;
    // disconnectedShown remembers that it is up.
    if (disconnected) {
        if (stale || !disconnectedShown)
            setTrayTooltip(FormatResourceString(kTextConnectionLost).c_str());
        disconnectedShown = true;
        return;
    }
    if (!listLock.tryLock()) {
        if (stale)
            statusStale = true; // told at the next refresh
        return;
    }
    TrafficCounters total;
    {
        ScopedLock guard(&listLock, ScopedLock::Adopt{});
        collectStatisticsLocked(total);
    }
    // disconnectedShown is part of the test because count and address may be the same as before
    // the loss, yet the lost-connection text must still be replaced.
    if (stale || total.getConnectionCount() != lastConnectionCount ||
        total.getAcquiredAddress() != lastAddress || disconnectedShown) {
        setTrayTooltip(connectionText(total.getConnectionCount(), total.getAcquiredAddress()).c_str());
        lastConnectionCount = total.getConnectionCount();
        lastAddress = total.getAcquiredAddress();
        lastStatusClock = now;
    }
    disconnectedShown = false;
}

void ProxyClient::setTrayTooltip(const char* text) {
    services.app->tray().setTooltip(services.app->productName() + " - " + text);
}

// Gives 0, meaning no parent, unless a progress dialog is there and active.
WindowHandle ProxyClient::progressParent() {
    WindowHandle parent = 0;
    withProgressDialog([&parent](LoadProgressView& progress) {
        if (progress.isActive())
            parent = progress.getWindowHandle();
    });
    return parent;
}
