/*
 * Ends a configuration load with an exception when the configuration needs the privileged service
 * and that service reports a reason why it cannot be used. The checks on the user and the
 * configuration come first, so a service instance is made only when its answer matters.
 */
#include "session/build/ServiceRequirement.h"

#include "app/api/DesktopApplication.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "session/config/ConfigCache.h"
#include "session/hub/ProxyClientServices.h"

#include <algorithm>

namespace {

bool anyAsAdministrator(const std::list<CommandEntry>& commands) {
    return std::any_of(commands.begin(), commands.end(),
                       [](const CommandEntry& entry) { return entry.runAsAdmin; });
}

// What the build and the unload would ask of the service (the address and suffixes come only with
// dynamic resources).
bool needsService(const ConfigCache& config) {
    if (anyAsAdministrator(config.startupCommands) || anyAsAdministrator(config.shutdownCommands))
        return true;
    // Without a dynamic resource neither setting counts: acquireIp alone gives false. DNS
    // forwarding also needs a suffix, since an empty one leaves nothing to ask for.
    return config.hasDynamicResource() &&
           (config.acquireIp || (config.dnsForwarding && !config.dnsSuffix.empty()));
}

} // namespace

void requirePrivilegedService(const ConfigCache& config, const ProxyClientServices& services) {
    if (!services.makeQuillon || services.app->adminLogonUser() || !needsService(config))
        return;
    const std::unique_ptr<QuillonInstance> quillon = services.makeQuillon();
    // A null instance is treated like code 0, so only an instance that reports a non-zero code
    // fails the load.
    const uint32_t code = quillon ? quillon->unavailable() : 0;
    if (code == 0)
        return;
    LOG_ERROR("The configuration %s needs the privileged service, which cannot be used (%u)",
              config.name.c_str(), code);
    throw Ezo(code);
}
