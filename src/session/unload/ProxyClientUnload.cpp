/*
 * Unloads one configuration by its handle, or all of them. Both ways take the configuration off
 * the list first and then pass it to destroyConf. The single unload holds listLock only for the
 * list work and the final notices, while the full unload holds it from start to end and then also
 * releases the proxy, driver and name registration.
 */
#include "app/api/DesktopApplication.h"
#include "app/api/WindowMessages.h"
#include "base/threads/ScopedLock.h"
#include "session/config/ConfigCache.h"
#include "session/hub/ProxyClient.h"
#include "session/stores/RegistryJournal.h"
#include "session/unload/TeardownStep.h"

#include <algorithm>

namespace {

constexpr uint32_t kUnloadQuillonTimeoutMs = 5000;

} // namespace

bool ProxyClient::unloadConfiguration(uint32_t handle) {
    if (handle == 0)
        return false;
    CountedPtr<ConfigCache> config;
    bool wasLast = false;
    {
        ScopedLock guard(&listLock);
        auto found =
            std::find_if(configurations.begin(), configurations.end(),
                         [handle](const CountedPtr<ConfigCache>& it) { return it->handle == handle; });
        if (found == configurations.end())
            return false;
        // This reference keeps the configuration alive after the erase, for all the steps that
        // follow.
        config = *found;
        configurations.erase(found);
        // Fixed at the moment of removal: a configuration loaded by another thread during the
        // teardown does not change it.
        wasLast = configurations.empty();
    }
    // The journal is written back outside the lock: it is file work.
    if (config->outlookPatch)
        runTeardownStep("registry journal", [] { getRegistryJournal().endOutlookPatchUse(); });
    if (!config->dnsSuffix.empty() && services.makeQuillon) {
        runTeardownStep("DNS suffix removal",
                        [&] { removeDnsSuffixes(config->dnsSuffix, kUnloadQuillonTimeoutMs); });
    }

    destroyConf(config, true, true);

    ScopedLock guard(&listLock);
    // Worked out from the configurations that remain: the window gets 1 while at least one still
    // restricts the preferences, otherwise 0.
    const bool restricted =
        std::any_of(configurations.begin(), configurations.end(),
                    [](const CountedPtr<ConfigCache>& it) { return it->restrictUserPreferences; });
    services.app->windows().postMessage(services.app->getMainWindowHandle(),
                                        window_message::kRestrictPreferences, restricted ? 1 : 0, 0);
    // The callback runs with listLock held, so it must not wait for a thread that needs this lock.
    if (wasLast && lastUnloadCallback)
        runTeardownStep("last unload callback", [this] { lastUnloadCallback(this); });
    return true;
}

void ProxyClient::unloadAllConfigurations(bool runShutdownCommands, bool releaseShared) {
    ScopedLock guard(&listLock);
    destroyAllConfigurations(runShutdownCommands, releaseShared);
    runTeardownStep("registry journal", [] { getRegistryJournal().restoreRegistryJournal(); });
    // The proxy goes before the driver controller, because stopDnsProxy uses the controller to
    // clear the proxy addresses.
    stopDnsProxy();
    releaseDriverController();
    releaseNameRegistration();
}

void ProxyClient::destroyAllConfigurations(bool runShutdownCommands, bool releaseShared) {
    ScopedLock guard(&listLock);
    while (!configurations.empty()) {
        CountedPtr<ConfigCache> config = configurations.front();
        // Taken off before the teardown, so removeLocalLookups sees only those still waiting. A
        // name listed by several configurations is removed with the last of them.
        configurations.pop_front();
        destroyConf(config, runShutdownCommands, releaseShared);
    }
}
