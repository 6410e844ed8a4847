/*
 * Releases what a configuration shares with others: tunnels, the reverse tunnel, name forwarding
 * and the dynamic tunnel pairs. Use is tracked by counters for pairs and forwarding, and by
 * comparing configurations for the reverse tunnel; the last user stops the resource. Traffic of
 * the stopped tunnels is gathered in one total and added to the closed-traffic counters at the
 * end. Each member function takes listLock again while its caller holds it, so that lock must be
 * recursive.
 */
#include "base/net/TrafficCounters.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/udp/QRTPTunnelUDP.h"
#include "session/config/ConfigCache.h"
#include "session/config/HostRecordDynamic.h"
#include "session/hub/ProxyClient.h"
#include "session/unload/TeardownStep.h"

#include <algorithm>

namespace {

// Ports are compared exactly and host names without regard to case.
bool sameAccessPoint(const ConfigCache& a, const ConfigCache& b) {
    return a.port == b.port && compareNoCase(a.host, b.host) == 0;
}

} // namespace

// Stopping a tunnel joins its thread; listLock stays held throughout so that no load, statistics
// walk or prompt sees a half-released configuration.
void ProxyClient::releaseSharedResources(ConfigCache& config) {
    ScopedLock guard(&listLock);
    TrafficCounters total;
    // The pair belongs to dynamicTunnelPairs, and this pointer is valid until stopIdlePairs erases
    // it. It must not be used after that call.
    DynamicTunnelPair* pair = findTunnelPair(config.host, config.port);
    if (driverController && driverController->openDevice())
        runTeardownStep("driver rule removal", [&] { driverController->removeConfiguration(config.handle); });
    removeDynamicDestinations(config, pair);
    releaseReverseTunnel(config, total);
    for (const Reference<QRTPTunnel>& tunnel : config.tunnels) {
        // The counters are read before the tunnel is stopped; otherwise the list is cleared below
        // and the figures would be lost.
        tunnel->getStatistics(total);
        tunnel->stop();
    }
    config.tunnels.clear();
    releaseForwarding(config);
    // This has to follow removeDynamicDestinations, which lowers the user counts that decide
    // whether a pair is idle.
    stopIdlePairs(total, false);
    bytesReceivedClosed += total.getBytesReceived();
    bytesSentClosed += total.getBytesSent();
}

DynamicTunnelPair* ProxyClient::findTunnelPair(const std::string& host, uint16_t port) {
    ScopedLock guard(&listLock);
    for (const std::unique_ptr<DynamicTunnelPair>& pair : dynamicTunnelPairs)
        if (pair->port == port && compareNoCase(pair->host, host) == 0)
            return pair.get();
    return nullptr;
}

void ProxyClient::removeDynamicDestinations(ConfigCache& config, DynamicTunnelPair* pair) {
    ScopedLock guard(&listLock);
    for (const std::unique_ptr<HostRecord>& record : config.resources) {
        // Other kinds of record have no destination in a pair. Without a pair the records are only
        // deleted below.
        if (record->kind != HostRecord::Dynamic || pair == nullptr)
            continue;
        const auto& range = static_cast<const HostRecordDynamic&>(*record);
        if (range.protocol == HostRecord::Tcp && pair->tcp)
            pair->tcp->removeDestination(range.ipFrom, range.ipTo, range.portFrom, range.portTo,
                                         range.resourceId);
        else if (range.protocol == HostRecord::Udp && pair->udp)
            pair->udp->removeDestination(range.ipFrom, range.ipTo, range.portFrom, range.portTo,
                                         range.resourceId);
        // Each dynamic record gives back one use, whichever protocol it has. With users at 3, a
        // configuration with three such records brings it to 0, and stopIdlePairs then stops the
        // pair. The test keeps the count from going below zero.
        if (pair->users > 0)
            --pair->users;
    }
    config.deleteResources();
}

bool ProxyClient::reverseTunnelShared(const ConfigCache& config) {
    ScopedLock guard(&listLock);
    return std::any_of(configurations.begin(), configurations.end(),
                       [&](const CountedPtr<ConfigCache>& other) {
                           // Both the tunnel object and the access point must agree for the tunnel
                           // to count as shared.
                           return other.get() != &config && other->reverseTunnel == config.reverseTunnel &&
                                  sameAccessPoint(*other, config);
                       });
}

void ProxyClient::releaseReverseTunnel(ConfigCache& config, TrafficCounters& total) {
    ScopedLock guard(&listLock);
    if (!config.reverseTunnel)
        return;
    // Must be asked before the move below, which empties config.reverseTunnel and would leave
    // nothing to compare with.
    const bool shared = reverseTunnelShared(config);
    Reference<QRTPTunnelReversed> tunnel = std::move(config.reverseTunnel);
    if (shared)
        return; // the configurations that share it keep it and its address
    // The driver is told to drop the tunnel before it is stopped.
    if (driverController)
        runTeardownStep("driver tunnel removal",
                        [&] { driverController->removeTunnel(Reference<QRTPTunnel>(tunnel)); });
    tunnel->getStatistics(total);
    tunnel->stop();
}

void ProxyClient::releaseForwarding(const ConfigCache& config) {
    ScopedLock guard(&listLock);
    if (!config.dnsForwarding && !config.winsForwarding)
        return;
    // The order matters: the count is lowered only if there is a proxy and the count is not zero.
    // From 2 it goes to 1 and the proxy stays; from 1 it goes to 0 and the proxy is stopped. A
    // configuration that uses both DNS and WINS forwarding gives back one use.
    if (!dnsProxy || forwardingUsers == 0 || --forwardingUsers > 0)
        return;
    releaseNameRegistration();
    stopDnsProxy();
}

void ProxyClient::stopIdlePairs(TrafficCounters& total, bool all) {
    ScopedLock guard(&listLock);
    for (auto it = dynamicTunnelPairs.begin(); it != dynamicTunnelPairs.end();) {
        DynamicTunnelPair& pair = **it;
        // With all set, pairs that are still in use are stopped too.
        if (pair.users > 0 && !all) {
            ++it;
            continue;
        }
        if (pair.tcp) {
            pair.tcp->getStatistics(total);
            pair.tcp->stop();
        }
        if (pair.udp) {
            pair.udp->getStatistics(total);
            pair.udp->stop();
        }
        // The erase destroys the pair and returns the next position, so the loop must not advance
        // the iterator itself.
        it = dynamicTunnelPairs.erase(it);
    }
}
