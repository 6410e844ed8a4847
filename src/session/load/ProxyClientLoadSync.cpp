/*
 * Synchronises the client settings with the Access Point just loaded from, if automatic
 * synchronisation is on. A reported failure is only logged, with the error if it has a code and
 * otherwise the text, because the configuration is already loaded.
 */
#include "session/hub/ProxyClient.h"

#include "app/api/DesktopApplication.h"
#include "app/api/SyncSettings.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "session/load/LoadRequest.h"

#include <string>

void ProxyClient::syncAfterLoad(const LoadRequest& request) {
    if (!services.app->settings().GetEnableAutoSync())
        return;
    Ezo error;
    std::string text;
    if (syncClientSettings(request.host.c_str(), request.port, nullptr, &error, &text, false,
                           request.fromUserInterface))
        return;
    LOG_WARNING("Sync the settings failed, %s",
                error.getCode() != 0 ? error.toString().c_str() : text.c_str());
}
