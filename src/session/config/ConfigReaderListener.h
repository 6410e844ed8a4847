#pragma once

#include <cstdint>

class ConfigCache;
struct MapDriveEntry;

// What reading a ClientConfiguration document does outside the configuration object: alert
// suppression, prompts and the process-wide Outlook adjustment. The configuration build
// implements it with the desktop application's dialogs; each call happens on the loading thread,
// in document order, and what it did stays when the load fails later.
class ConfigReaderListener {
public:
    virtual ~ConfigReaderListener() = default;

    // An error-code "*": no alert window of the process is shown any more.
    virtual void suppressAllAlerts() = 0;
    // Alerts with this code are no longer shown.
    virtual void suppressErrorCode(uint32_t code) = 0;
    // A startup command needs Java Web Start and it is not installed: tell the user (once per
    // such command) before the command is replaced by the Java runtime's download page.
    virtual void reportJavaRuntimeMissing() = 0;
    // A MapDrive was read (share, mount point and cached-credentials flag are set): match it with
    // the configuration's file-share sign-on records, asking the user where credentials are
    // missing.
    virtual void signOnFileShare(ConfigCache& config, MapDriveEntry& entry) = 0;
    // The option "win2k-outlook-patch" is "true": count the configuration in the Outlook
    // adjustment and mark it, so that unloading it gives the count back.
    virtual void joinOutlookAdjustment(ConfigCache& config) = 0;
};
