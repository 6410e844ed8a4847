#pragma once

#include "platform/process/Identity.h"

#include <optional>
#include <string>

// What start-up learnt about its own process for the elevation step; an empty value means the
// query failed, with the system's text in the matching error.
struct ElevationIdentity {
    std::optional<bool> elevated;
    std::string elevatedError;
    std::optional<platform::ElevationType> type;
    std::string typeError;
};

// The calling process's elevation and elevation type as the platform reports them.
ElevationIdentity currentElevationIdentity();
