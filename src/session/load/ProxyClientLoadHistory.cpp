#include "session/hub/ProxyClient.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/system/Clock.h"
#include "session/config/ConfigCache.h"
#include "session/load/LoadRequest.h"
#include "session/stores/RecentHistoryHandler.h"

#include <optional>
#include <string>

void ProxyClient::recordInHistory(uint32_t handle, const LoadRequest& request) {
    // The configuration this load made (or found loaded), not the first one of that name: another
    // Access Point may serve a configuration of the same name under another display name.
    std::string displayName;
    {
        ScopedLock lock(&listLock);
        for (const CountedPtr<ConfigCache>& config : configurations) {
            if (config->handle == handle) {
                displayName = config->displayName;
                break;
            }
        }
    }
    try {
        RecentHistoryHandler& history = getRecentHistory();
        // An entry already there keeps its start-up mark.
        Bookmark entry = history.find(displayName).value_or(Bookmark());
        entry.displayName = displayName;
        entry.server = request.host;
        entry.port = request.port;
        entry.conf = request.name;
        entry.accesstime = platform::Clock::current().wallSeconds();
        history.recordUse(entry);
    } catch (const Ezo& error) {
        // The configuration is loaded: an entry the history refuses (no name) must not undo that.
        LOG_WARNING("The load of configuration %s was not recorded in the history: %s", request.name.c_str(),
                    error.toString().c_str());
    }
}
