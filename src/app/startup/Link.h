#pragma once

#include <cstdint>
#include <string>

// A tunnel link of the command line: the Access Point and the configuration to load from it.
struct Link {
    static constexpr uint16_t kDefaultPort = 443;
    // The program's exit code when it ends because none of the links it was started with loaded
    // (each refused by the user or failed), so that a script or launcher can tell.
    static constexpr int kNoneLoadedExitCode = 1;

    std::string host;
    std::string conf;
    uint16_t port = kDefaultPort;
};
