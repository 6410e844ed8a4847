#include "app/api/DesktopApplication.h"
#include "app/api/WindowMessages.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "session/config/ConfigCache.h"
#include "session/hub/ProxyClient.h"

#include <algorithm>
#include <vector>

// The controller's own thread: unloading here would wait for that very thread (and take the
// session's locks under it), so the unload goes to the thread that runs the user's.
void ProxyClient::onDriverLost(const Ezo& why) {
    LOG_ERROR("The redirector driver was given up (%u): its configurations are unloaded\n", why.getCode());
    services.app->windows().postMessage(services.app->getMainWindowHandle(), window_message::kDriverLost, 0,
                                        0);
}

void ProxyClient::unloadDriverConfigurations() {
    std::vector<uint32_t> handles;
    {
        ScopedLock guard(&listLock);
        for (const CountedPtr<ConfigCache>& config : configurations)
            if (config->hasDynamicResource())
                handles.push_back(config->handle);
    }
    for (const uint32_t handle : handles)
        unloadConfiguration(handle);
    // A load that came in between redirects through the controller it found; else the next
    // load sets the driver up afresh rather than trusting the one that gave up.
    ScopedLock guard(&listLock);
    if (std::none_of(configurations.begin(), configurations.end(),
                     [](const CountedPtr<ConfigCache>& config) { return config->hasDynamicResource(); }))
        releaseDriverController();
}
