#pragma once

#include <cstdint>
#include <string>

// A static tunnel of the build that could not listen on its configured port and took another.
struct PortChange {
    std::string resourceName;
    uint16_t configuredPort = 0;
    uint16_t usedPort = 0;
};
