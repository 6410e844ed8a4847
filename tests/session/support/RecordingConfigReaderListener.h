/*
 * Stores the callbacks of a configuration read in public fields that a test inspects afterwards,
 * with lists that keep call order and repeats.
 */
#pragma once

#include "session/config/ConfigCache.h"
#include "session/config/ConfigReaderListener.h"
#include "session/config/MapDriveEntry.h"

#include <cstdint>
#include <string>
#include <vector>

// Records what a document read asked of the world outside the configuration.
class RecordingConfigReaderListener : public ConfigReaderListener {
public:
    void suppressAllAlerts() override { allAlertsSuppressed = true; }
    void suppressErrorCode(uint32_t code) override { suppressedCodes.push_back(code); }
    void reportJavaRuntimeMissing() override { ++javaReports; }
    // Copies the share's name, so the record does not depend on how long the entry lives.
    void signOnFileShare(ConfigCache&, MapDriveEntry& entry) override { signOnShares.push_back(entry.share); }
    void joinOutlookAdjustment(ConfigCache& config) override;

    bool allAlertsSuppressed = false;
    std::vector<uint32_t> suppressedCodes;
    int javaReports = 0;
    std::vector<std::u16string> signOnShares;
    int outlookJoins = 0;
};
