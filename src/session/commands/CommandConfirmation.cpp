/*
 * Maps trust in an Access Point to a flag bit; 0 leaves a command's flags as they are.
 */
#include "session/commands/CommandConfirmation.h"

#include "session/config/ConfigCache.h"
#include "session/stores/TrustedAccessPoints.h"

uint32_t commandConfirmation(const std::string& accessPointHost) {
    return isTrustedAccessPoint(accessPointHost) ? 0 : ConfigCache::kConfirmEachCommand;
}
