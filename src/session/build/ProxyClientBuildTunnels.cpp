#include "base/ezo/Ezo.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/udp/QRTPTunnelUDP.h"
#include "session/SessionErrors.h"
#include "session/build/ConfigBuild.h"
#include "session/build/TunnelListeners.h"
#include "session/config/HostRecordDynamic.h"
#include "session/config/HostRecordStatic.h"

// A record joins the configuration's list again only once everything made for it is in place,
// so the teardown of a failed build finds exactly what was made: no pair user, destination or
// tunnel of a resource that was not reached, or that failed half-way.
void ProxyClient::buildTunnels(ConfigBuild& build) {
    ConfigCache::ResourceList pending;
    pending.swap(build.config->resources);
    while (!pending.empty()) {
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
