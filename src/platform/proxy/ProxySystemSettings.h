#pragma once

#include "platform/proxy/ProxyDesktopSettings.h"
#include "platform/proxy/ProxyEnvironmentSettings.h"

namespace platform {

// The machine's proxy settings: the environment's when it names a proxy, else the desktop's where
// the machine has them, else none (direct).
class ProxySystemSettings : public ProxySettingsSource {
public:
    explicit ProxySystemSettings(ProxyEnvironmentSettings::Lookup lookup = {},
                                 ProxyDesktopSettings::Reader reader = {}, bool desktopAvailable = false);

    // The process environment, and the desktop's settings when gsettings exists.
    static ProxySystemSettings machine();

    bool query(ProxySettings& settings, uint32_t& error) override;

private:
    ProxyEnvironmentSettings environment;
    ProxyDesktopSettings desktop;
    bool desktopAvailable;
};

} // namespace platform
