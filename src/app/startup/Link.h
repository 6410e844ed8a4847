#pragma once

#include <cstdint>
#include <string>

// A tunnel link of the command line: the Access Point and the configuration to load from it.
struct Link {
    static constexpr uint16_t kDefaultPort = 443;

    std::string host;
    std::string conf;
    uint16_t port = kDefaultPort;
};
