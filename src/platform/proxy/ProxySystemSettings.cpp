/*
 * Chooses between environment and desktop proxy settings afresh at each query, passing the chosen
 * source's result and error straight through.
 */
#include "platform/proxy/ProxySystemSettings.h"

#include <utility>

namespace platform {

ProxySystemSettings::ProxySystemSettings(ProxyEnvironmentSettings::Lookup lookup,
                                         ProxyDesktopSettings::Reader reader, bool desktopAvailable)
    : environment(std::move(lookup)), desktop(std::move(reader)), desktopAvailable(desktopAvailable) {}

ProxySystemSettings ProxySystemSettings::machine() {
    return ProxySystemSettings({}, {}, ProxyDesktopSettings::available());
}

bool ProxySystemSettings::query(ProxySettings& settings, uint32_t& error) {
    // Without a desktop the environment answers even when it names no proxy.
    if (environment.namesProxy() || !desktopAvailable)
        return environment.query(settings, error);
    return desktop.query(settings, error);
}

} // namespace platform
