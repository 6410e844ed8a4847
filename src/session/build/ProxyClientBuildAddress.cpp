/*
 * Gives the configuration a reverse tunnel that holds an acquired IP address. A loaded
 * configuration on the same host and port shares its tunnel; otherwise a new one is started, asked
 * for an address and kept only if it gets one. Failure does not end the build: an Ezo becomes an
 * alert, the tunnel is stopped and the configuration goes on without it.
 */
#include "app/api/DesktopApplication.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "session/build/ConfigBuild.h"
#include "session/build/TunnelListeners.h"

namespace {

constexpr unsigned kReusingAddressText = 48041;
constexpr unsigned kAcquiringAddressText = 48042;

} // namespace

// Runs under listLock, also across the acquisition's wait: another load cannot start meanwhile,
// and the tunnels' listener calls never take listLock.
void ProxyClient::buildAcquiredAddress(ConfigBuild& build) {
    ConfigCache& config = *build.config;
    // Recorded only when set() reports a change, so abandonBuild clears no flag that was already
    // up.
    if (build.server->set(ServerEntry::kAcquireIp))
        build.serverFlagsSet |= ServerEntry::kAcquireIp;
    // The configuration being built joins this list later, in buildUnderLock, so a match is an
    // earlier load.
    for (const CountedPtr<ConfigCache>& loaded : configurations) {
        if (!loaded->reverseTunnel || loaded->port != build.port ||
            compareNoCase(loaded->host, build.host) != 0)
            continue;
        showBuildProgress(build, 45, kReusingAddressText);
        LOG_INFO("Reusing previously acquired IP");
        config.reverseTunnel = loaded->reverseTunnel;
        return;
    }

    showBuildProgress(build, 45, kAcquiringAddressText);
    LOG_INFO("Acquire IP address");
    Reference<QRTPTunnelReversed> tunnel;
    try {
        tunnel = new QRTPTunnelReversed(build.host.c_str(), build.port, services.app->executableDigest(),
                                        services.makeQuillon);
        attachTunnelListeners(*tunnel, *this,
                              tunnel_listeners::kAccept | tunnel_listeners::kAlert | tunnel_listeners::kAuth |
                                  tunnel_listeners::kTunnel);
        if (tunnel->start()) {
            bindAcquiredAddress(*tunnel);
            // Zero means the address came within the wait; the TCP and UDP redirects are bound
            // only then.
            if (tunnel->acquireAddress(QRTPTunnelReversed::ACQUIRE_WAIT_MS) == 0) {
                bindTcpRedirect(*tunnel);
                bindUdpRedirect(*tunnel);
                config.reverseTunnel = tunnel;
                if (driverController)
                    driverController->addTunnel(tunnel);
                return;
            }
        }
    } catch (const Ezo& error) {
        onAlert(error);
    }
    // Without an address the build goes on; the tunnel gives back anything it got late.
    if (tunnel)
        tunnel->stop();
}
