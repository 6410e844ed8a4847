/*
 * Runs the build steps that change shared state, with listLock held by initConfig. The driver
 * comes first, then the tunnels, then the extras of dynamic resources, and last the listing and
 * the driver's configuration. An exception from any step undoes them through rollBackBuild and
 * goes on to initConfig, which undoes the rest.
 */
#include "base/log/Logger.h"
#include "session/build/ConfigBuild.h"
#include "session/build/ServiceRequirement.h"

namespace {

constexpr unsigned kSettingUpTunnelsText = 48038;

} // namespace

void ProxyClient::buildUnderLock(ConfigBuild& build) {
    ConfigCache& config = *build.config;
    try {
        requirePrivilegedService(config, services);
        buildDriverSetup(build);
        showBuildProgress(build, 30, kSettingUpTunnelsText);
        LOG_INFO("Setting up Tunnels");
        buildTunnels(build);
        if (config.hasDynamicResource()) {
            if (config.acquireIp)
                buildAcquiredAddress(build);
            if (config.dnsForwarding && !config.dnsSuffix.empty())
                buildDnsSuffix(build);
            if (!config.localLookups.empty())
                buildLocalLookups(build);
            if (config.dnsForwarding || config.winsForwarding)
                buildForwarding(build);
            // One reload after all the DNS steps covers the changes of each.
            if (build.dnsProxyChanged)
                reloadDnsClient();
            checkRestartNeeded(config);
        }
        // The unload removes this text from the search list: only what was added there.
        config.dnsSuffix = build.suffixAdded;
        configurations.push_back(build.config);
        // Tells rollBackBuild to take the configuration off the list again if configureDriver
        // throws.
        build.listed = true;
        configureDriver(build);
    } catch (...) {
        rollBackBuild(build);
        throw;
    }
}
