#pragma once

#include <string>

struct SSOInfo;

// One MapDrive of a configuration, alive only while the configuration is loaded and its drives
// are mapped.
struct MapDriveEntry {
    std::u16string share;
    std::u16string mountPoint = u"W:";
    bool useCachedCredentials = false;
    SSOInfo* ssoRecord = nullptr; // the configuration's matching record, null when none
};
