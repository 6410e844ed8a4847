#pragma once

#include <cstdint>
#include <string>

// What the desktop application shows of one loaded configuration: a copy, so that it stays valid
// after the configuration was unloaded.
struct ConfigurationSummary {
    uint32_t handle = 0;
    std::string host;
    uint16_t port = 0;
    std::string name;
    std::string displayName;
};
