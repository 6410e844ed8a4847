#pragma once

#include <cstdint>
#include <string>

// A tunnel link of the command line: the Access Point and the configuration to load from it.
struct Link {
    static constexpr uint16_t kDefaultPort = 443;
    // The program's exit code when a link it was started with was not loaded, so that a script or
    // launcher can tell: none of its own loaded (each refused by the user or failed), or, in a
    // second copy, the running instance did not take one handed over.
    static constexpr int kNoneLoadedExitCode = 1;

    std::string host;
    std::string conf;
    uint16_t port = kDefaultPort;
};
