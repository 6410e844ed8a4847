#pragma once

#include <string>

// One startup or shutdown command line of a configuration.
struct CommandEntry {
    std::string text;
    bool runAsAdmin = false; // its CommandsMask character was '1'
};
