/*
 * Passes on what is met while a configuration is read. Alert switches and the missing Java message
 * go to the application's dialogs, a file share sign-on goes to the callback given at
 * construction, and the Outlook adjustment goes to the registry journal and is marked on the
 * configuration.
 */
#include "session/build/ConfigBuildListener.h"

#include "app/api/DesktopApplication.h"
#include "app/api/DesktopDialogs.h"
#include "base/ezo/ResourceStrings.h"
#include "session/config/ConfigCache.h"
#include "session/stores/RegistryJournal.h"

namespace {

constexpr unsigned kJavaMissingText = 48007;
constexpr unsigned kJavaMissingCaption = 48008;
constexpr uint32_t kListenerMessageBoxOk = 0;

} // namespace

ConfigBuildListener::ConfigBuildListener(DesktopApplication& app, SignOn signOn)
    : app(app), signOn(std::move(signOn)) {}

void ConfigBuildListener::suppressAllAlerts() {
    app.dialogs().enableAlerts(false);
}

void ConfigBuildListener::suppressErrorCode(uint32_t code) {
    app.dialogs().suppressErrorCode(code);
}

void ConfigBuildListener::reportJavaRuntimeMissing() {
    app.dialogs().messageBox(FormatResourceString(kJavaMissingText),
                             FormatResourceString(kJavaMissingCaption), kListenerMessageBoxOk);
}

void ConfigBuildListener::signOnFileShare(ConfigCache& config, MapDriveEntry& entry) {
    signOn(config, entry);
}

void ConfigBuildListener::joinOutlookAdjustment(ConfigCache& config) {
    // The journal call comes first, so that the configuration is not marked as patched if that
    // call throws.
    getRegistryJournal().beginOutlookPatchUse();
    config.outlookPatch = true;
}
