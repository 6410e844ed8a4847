/*
 * Takes down one configuration step by step: shutdown commands, drives, local lookups, the
 * remote-desktop file, log-off, shared resources, and last the server entry and driver rules. Most
 * steps go through runTeardownStep, so that a failing one does not keep the rest from running.
 * Lookups and the log-off depend on what other configurations still use, which is read under
 * listLock and entriesLock.
 */
#include "base/threads/ScopedLock.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/commands/CommandConfirmation.h"
#include "session/config/ConfigCache.h"
#include "session/hub/ProxyClient.h"
#include "session/unload/TeardownStep.h"

#include <algorithm>
#include <string>
#include <vector>

// Everything but the shared-resource step runs without listLock (unless the caller holds it):
// commands, drive cancellation and the log-off may wait for other processes or the network.
void ProxyClient::destroyConf(CountedPtr<ConfigCache> config, bool runShutdownCommands, bool releaseShared) {
    if (config.isNull())
        return;
    ConfigCache& conf = *config;
    // The commands come first, while the drives, tunnels and session that they may need are still
    // there.
    if (runShutdownCommands) {
        for (const CommandEntry& command : conf.shutdownCommands)
            runTeardownStep("shutdown command", [&] {
                executeCommand(command.text.c_str(), command.runAsAdmin, commandConfirmation(conf.host));
            });
    }
    if (!conf.mappedDrives.empty())
        runTeardownStep("drive cancellation", [&] { cancelMappedDrives(conf.mappedDrives); });
    runTeardownStep("local lookup removal", [&] { removeLocalLookups(conf); });
    runTeardownStep("remote-desktop file removal", [&] { conf.deleteRdpFile(); });
    // This must come before releaseServerEntry below, as it looks up the server entry and reads
    // its user count.
    runTeardownStep("log-off", [&] { logOffIfLast(conf); });

    if (releaseShared)
        releaseSharedResources(conf);

    ServerEntry key;
    key.host = conf.host;
    key.port = conf.port;
    releaseServerEntry(key);
    // Outside the releaseShared condition, so the rules of this handle are also removed when the
    // shared resources are left alone.
    if (driverController)
        runTeardownStep("driver rule removal", [&] { driverController->removeConfiguration(conf.handle); });
}

void ProxyClient::logOffIfLast(const ConfigCache& config) {
    std::shared_ptr<ServerEntry> entry = findServerEntry(config.host.c_str(), config.port);
    if (!entry)
        return;
    {
        std::lock_guard<std::mutex> guard(entriesLock);
        // Exactly one user means that only this configuration is left. With two, the other one
        // still needs the session, and nothing is logged off.
        if (entry->users != 1)
            return;
    }
    if (!entry->has(ServerEntry::kLogOffOnUnload))
        return;
    // No tunnel may reconnect to a session that is being logged off.
    entry->set(ServerEntry::kBlocked);
    if (entry->helper)
        entry->helper->logoff();
}

// Another loaded configuration may list the same name: it keeps its answer.
void ProxyClient::removeLocalLookups(const ConfigCache& config) {
    Reference<DNSProxy> proxy = currentDnsProxy();
    if (!proxy)
        return;
    std::vector<std::string> names;
    {
        ScopedLock guard(&listLock);
        for (const LocalLookup& lookup : config.localLookups) {
            const bool listed = std::any_of(
                configurations.begin(), configurations.end(), [&](const CountedPtr<ConfigCache>& other) {
                    // The configuration itself is skipped, so the result is the same whether or
                    // not the caller has already taken it off the list.
                    return other.get() != &config &&
                           std::any_of(other->localLookups.begin(), other->localLookups.end(),
                                       [&](const LocalLookup& its) { return its.name == lookup.name; });
                });
            if (!listed)
                names.push_back(lookup.name);
        }
    }
    // The names were copied, so the proxy is called after this function's hold on listLock has
    // ended. If this configuration lists a and b and another lists b, only a is removed.
    for (const std::string& name : names)
        proxy->removeLocalLookup(name);
}
