#pragma once

#include "session/config/ConfigReaderListener.h"

#include <functional>

class DesktopApplication;

// What reading a configuration for the build does outside it: alert suppression and the Java
// runtime notice through the desktop application's dialogs, the file-share sign-on of the session
// controller, and the process-wide Outlook adjustment of the registry journal.
class ConfigBuildListener : public ConfigReaderListener {
public:
    using SignOn = std::function<void(ConfigCache& config, MapDriveEntry& entry)>;

    ConfigBuildListener(DesktopApplication& app, SignOn signOn);

    void suppressAllAlerts() override;
    void suppressErrorCode(uint32_t code) override;
    void reportJavaRuntimeMissing() override;
    void signOnFileShare(ConfigCache& config, MapDriveEntry& entry) override;
    void joinOutlookAdjustment(ConfigCache& config) override;

private:
    DesktopApplication& app;
    SignOn signOn;
};
