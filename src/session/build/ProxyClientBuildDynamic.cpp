/*
 * Connects dynamic resources to the tunnels that serve them. Resources of one host and port share
 * a pair, one TCP and one UDP tunnel, which the first of them creates and starts. Each resource
 * then adds its address and port range as a destination to the tunnel of its protocol, and a
 * driver rule ties that range to the tunnel's local address. dynamicTunnelPairs is shared by the
 * loaded configurations, so ranges are checked against all pairs.
 */
#include "base/ezo/Ezo.h"
#include "base/text/StringUtilities.h"
#include "platform/net/Socket.h"
#include "qrtp/filters/Destination.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "qrtp/udp/QRTPTunnelUDP.h"
#include "session/SessionErrors.h"
#include "session/build/ConfigBuild.h"
#include "session/build/TunnelListeners.h"
#include "session/config/HostRecordDynamic.h"

#include <string>

namespace {

constexpr uint8_t kIpProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;

// "first[-last]:port[-port]", each second part only when it differs; addresses network order.
std::string rangeText(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom, uint16_t portTo) {
    std::string text = platform::ipv4Text(ipFrom);
    if (ipTo != ipFrom)
        text += "-" + platform::ipv4Text(ipTo);
    text += ":" + std::to_string(portFrom);
    if (portTo != portFrom)
        text += "-" + std::to_string(portTo);
    return text;
}

// A resource of a pair's Access Point listens where the pair's tunnels do.
void takeListenAddresses(HostRecordDynamic& record, const DynamicTunnelPair& pair) {
    record.tcpListenAddress = pair.tcp->getLocalAddress();
    record.tcpListenPort = pair.tcp->getLocalPort();
    record.udpListenAddress = pair.udp->getLocalAddress();
    record.udpListenPort = pair.udp->getLocalPort();
}

} // namespace

// A pair's users are counted per resource once its destination is in, so a resource that fails
// half-way leaves no user behind; a new pair starts with none and ends with the teardown's sweep
// of idle pairs when its first resource fails.
void ProxyClient::buildDynamicResource(ConfigBuild& build, HostRecordDynamic& record) {
    DynamicTunnelPair& pair = findOrMakeTunnelPair(build, record);
    addDynamicDestination(build, pair, record);
    ++pair.users;
}

// Returns the pair for the build's host and port, making it if there is none. The list holds
// pointers, so the reference stays good when more pairs are added, until the pair itself is
// removed.
DynamicTunnelPair& ProxyClient::findOrMakeTunnelPair(ConfigBuild& build, HostRecordDynamic& record) {
    if (DynamicTunnelPair* found = findTunnelPair(build.host, build.port)) {
        // The pair already listens, so the record's own listen settings give way to the pair's.
        takeListenAddresses(record, *found);
        return *found;
    }

    auto pair = std::make_unique<DynamicTunnelPair>();
    pair->host = build.host;
    pair->port = build.port;
    pair->tcp = new QRTPTunnelTCP(build.host, build.port, record.tcpListenAddress, record.tcpListenPort);
    pair->udp = new QRTPTunnelUDP(build.host, build.port, record.udpListenAddress, record.udpListenPort);
    takeListenAddresses(record, *pair);
    bindConnectionResponse(*pair->tcp);
    bindUdpRedirect(*pair->udp);
    for (QRTPTunnel* tunnel :
         {static_cast<QRTPTunnel*>(pair->tcp.get()), static_cast<QRTPTunnel*>(pair->udp.get())}) {
        // Listeners and the application filter are attached before start(), so they are in place
        // when the tunnel begins to work.
        attachTunnelListeners(*tunnel, *this, tunnel_listeners::kAccept | tunnel_listeners::kAllButAccept);
        tunnel->setAppFilterRegistry(build.config->appFilterRegistry);
    }
    if (!pair->tcp->start())
        throw Ezo(session::kListenerNotStarted);
    if (!pair->udp->start()) {
        // The pair is not in the list yet, so no teardown would find it: the TCP tunnel, already
        // running, has to be stopped here.
        pair->tcp->stop();
        throw Ezo(session::kListenerNotStarted);
    }
    dynamicTunnelPairs.push_back(std::move(pair));
    return *dynamicTunnelPairs.back();
}

void ProxyClient::addDynamicDestination(ConfigBuild& build, DynamicTunnelPair& pair,
                                        HostRecordDynamic& record) {
    const bool tcp = record.protocol == HostRecord::Tcp;
    for (const std::unique_ptr<DynamicTunnelPair>& other : dynamicTunnelPairs) {
        const CountedPtr<Destination> existing =
            tcp ? other->tcp->findOverlappingDestination(record.ipFrom, record.ipTo, record.portFrom,
                                                         record.portTo)
                : other->udp->findOverlappingDestination(record.ipFrom, record.ipTo, record.portFrom,
                                                         record.portTo);
        if (existing.isNull())
            continue;
        // The first range in the details is the refused resource's, the second the one already in
        // use.
        Ezo error(session::kOverlappingDynamicRanges, "resource", record.resourceId);
        error.addDetail("virtual-address",
                        rangeText(record.ipFrom, record.ipTo, record.portFrom, record.portTo));
        error.addDetail("virtual-address2",
                        rangeText(existing->ipFrom, existing->ipTo, existing->portFrom, existing->portTo));
        throw error;
    }

    CountedPtr<Destination> destination(new Destination(record.ipFrom, record.ipTo, record.portFrom,
                                                        record.portTo, record.resourceId,
                                                        record.confirmConnections));
    Reference<QRTPTunnel> tunnel;
    if (tcp) {
        pair.tcp->addDestination(destination);
        tunnel = pair.tcp;
    } else {
        pair.udp->addDestination(destination);
        tunnel = pair.udp;
    }
    // The rule is given the same destination object as the tunnel, plus the address and port where
    // that tunnel listens, so the two agree on what the range covers.
    if (driverController)
        driverController->addResourceRule(build.config->handle, tunnel, tcp ? kIpProtocolTcp : kProtocolUdp,
                                          tunnel->getLocalAddress(), tunnel->getLocalPort(), destination);
}
