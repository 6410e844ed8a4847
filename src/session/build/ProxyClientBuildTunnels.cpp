#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "platform/system/DescriptorLimit.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/udp/QRTPTunnelUDP.h"
#include "session/SessionErrors.h"
#include "session/build/ConfigBuild.h"
#include "session/build/TunnelListeners.h"
#include "session/config/HostRecordDynamic.h"
#include "session/config/HostRecordStatic.h"

#include <cstddef>

namespace {

constexpr unsigned kDescriptorReserve = 32;

} // namespace

// A record joins the configuration's list again only once everything made for it is in place,
// so the teardown of a failed build finds exactly what was made: no pair user, destination or
// tunnel of a resource that was not reached, or that failed half-way.
void ProxyClient::buildTunnels(ConfigBuild& build) {
    ConfigCache::ResourceList pending;
    pending.swap(build.config->resources);
    while (!pending.empty()) {
        // A resource takes listeners, connections and wake-ups: the configuration stops where it
        // would leave the rest of the program (the loader, the alert that tells of it) no
        // descriptor, and the user is told how many of its resources fit.
        if (!platform::descriptorRoomLeft(kDescriptorReserve)) {
            const std::size_t served = build.config->resources.size();
            LOG_ERROR("Out of descriptors after %zu of %zu resources", served, served + pending.size());
            Ezo tooMany(session::kTooManyResources);
            tooMany.addDetail("count", static_cast<int>(served + pending.size()));
            tooMany.addDetail("limit", static_cast<int>(served));
            throw tooMany;
        }
        HostRecord& record = *pending.front();
        if (record.kind == HostRecord::Dynamic)
            buildDynamicResource(build, static_cast<HostRecordDynamic&>(record));
        else if (record.kind == HostRecord::Static)
            buildStaticResource(build, static_cast<HostRecordStatic&>(record));
        else
            throw Ezo(session::kUnsupportedProtocol);
        build.config->resources.splice(build.config->resources.end(), pending, pending.begin());
    }
}

void ProxyClient::buildStaticResource(ConfigBuild& build, HostRecordStatic& record) {
    Reference<QRTPTunnel> tunnel;
    if (record.protocol == HostRecord::Tcp)
        tunnel = new QRTPTunnelTCP(build.host, build.port, record.resourceId, record.resourcePort,
                                   record.listenAddress, record.listenPort);
    else if (record.protocol == HostRecord::Udp)
        tunnel = new QRTPTunnelUDP(build.host, build.port, record.resourceId, record.resourcePort,
                                   record.listenAddress, record.listenPort);
    else
        throw Ezo(session::kUnsupportedProtocol);
    attachTunnelListeners(*tunnel, *this,
                          tunnel_listeners::kAllButAccept |
                              (record.confirmConnections ? tunnel_listeners::kAccept : 0));
    if (!tunnel->start())
        throw Ezo(session::kListenerNotStarted);
    build.config->tunnels.push_back(tunnel);
    const uint16_t used = tunnel->getLocalPort();
    if (used != record.listenPort)
        build.portChanges.push_back({record.resourceName, record.listenPort, used});
}
