#pragma once

#include <string>

// One position of the diagnostics page's level slider.
struct LogLevelInfo {
    int level = 0;
    std::string name;
    std::string description;
};
