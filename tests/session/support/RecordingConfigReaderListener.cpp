/*
 * Counts each request to join the Outlook adjustment and marks the configuration by setting its
 * outlookPatch.
 */
#include "session/support/RecordingConfigReaderListener.h"

#include "session/config/ConfigCache.h"
#include "session/config/ConfigReaderListener.h"
#include "session/config/MapDriveEntry.h"

#include <cstdint>
#include <string>
#include <vector>

void RecordingConfigReaderListener::joinOutlookAdjustment(ConfigCache& config) {
    ++outlookJoins;
    config.outlookPatch = true;
}
