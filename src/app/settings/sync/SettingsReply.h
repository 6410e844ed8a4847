#pragma once

#include "app/settings/sync/SettingsState.h"

#include <string>

// What a sync server's ClientSettings reply says.
struct SettingsReply {
    // The reply carries the whole state to take over; else only upLoadTime is stored.
    bool needUpdate = false;
    // The root's "timestamp", or "" (needUpdate false).
    std::string upLoadTime;
    // The state to take over (needUpdate true). What the reply lacks is empty or false, but an
    // empty update-server list keeps the stored server and only the components present change.
    SettingsState state;
};
