#pragma once

#include "session/config/MapDriveEntry.h"
#include "session/config/RdpSSOInfo.h"

#include <cstdint>
#include <list>
#include <string>

// What reading the document gives one load besides the configuration object; kept by the
// loading code until the load ends.
struct ConfigLoadRecords {
    std::list<MapDriveEntry> mapDrives;
    RdpSSOInfo rdp;
    uint32_t ssoFlags = 0; // ConfigCache::kSsoFileShare, ConfigCache::kSsoRemoteDesktop
    std::string redirectUrl;
    std::string redirectTarget;
    std::string checksum; // access-point-info "checksum", empty when none
};
