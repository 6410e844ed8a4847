#pragma once

#include "app/api/AmbrelSettings.h"

// Stand-in for the user's settings store until it lands: no automatic synchronisation, and no
// settings document is made or applied.
class InterimSettings : public AmbrelSettings {
public:
    bool GetEnableAutoSync() override { return false; }
    void SetSyncServer(const std::string&, uint16_t) override {}
    void UpdateLastSyncTime() override {}
    bool GenerateSettingsXml(std::string&) override { return false; }
    bool UpdateSettings(const std::string&, bool) override { return false; }
};
