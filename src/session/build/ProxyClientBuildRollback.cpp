#include "base/log/Logger.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/build/ConfigBuild.h"
#include "session/stores/RegistryJournal.h"

#include <algorithm>

namespace {

constexpr uint32_t kRollbackQuillonTimeoutMs = 5000;

} // namespace

// The configuration leaves the list first, so the shared-resource step of the teardown sees it as
// gone: a reverse tunnel or pair that another configuration uses stays. Its forwarding counts in
// that step only when the build counted it. No shutdown command runs and no log-off is sent: the
// configuration never ran.
void ProxyClient::rollBackBuild(ConfigBuild& build) noexcept {
    ConfigCache& config = *build.config;
    try {
        if (build.listed) {
            configurations.remove_if(
                [&](const CountedPtr<ConfigCache>& loaded) { return loaded.get() == build.config.get(); });
            build.listed = false;
        }
        removeLocalLookups(config);
        if (!build.forwardingCounted) {
            config.dnsForwarding = false;
            config.winsForwarding = false;
        }
        releaseSharedResources(config);
        config.deleteResources();
        build.portChanges.clear();
        if (driverController)
            driverController->removeConfiguration(config.handle);
    } catch (...) {
        logEscapedException("Configuration rollback");
    }
}

// What the build did outside the configuration is undone where that is exact: a flag is put back
// only when this build changed it, an entry removed only when this build made it and nothing uses
// it.
void ProxyClient::abandonBuild(ConfigBuild& build) noexcept {
    try {
        if (!build.suffixAdded.empty())
            removeDnsSuffixes(build.suffixAdded, kRollbackQuillonTimeoutMs);
        if (build.config->outlookPatch) {
            build.config->outlookPatch = false;
            getRegistryJournal().endOutlookPatchUse();
        }
        if (!build.server)
            return;
        ServerEntry& server = *build.server;
        server.clear(build.serverFlagsSet);
        const uint32_t forwarding = ServerEntry::kDnsForwarding | ServerEntry::kWinsForwarding;
        if ((build.serverFlagsSet & forwarding) != 0 && !server.has(forwarding) && server.helper)
            server.helper->setKeepAlive(0);
        if (build.logOffCleared)
            server.set(ServerEntry::kLogOffOnUnload);
        if (!build.serverMade)
            return;
        {
            std::lock_guard<std::mutex> guard(entriesLock);
            if (server.users != 0)
                return;
            serverEntries.remove(build.server);
        }
        // Joined outside entriesLock: engine threads may be waiting for it.
        if (server.helper)
            server.helper->stop();
    } catch (...) {
        logEscapedException("Configuration rollback");
    }
}
