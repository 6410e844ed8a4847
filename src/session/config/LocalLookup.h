#pragma once

#include <cstdint>
#include <string>

// A name (or a name pattern with a leading or trailing '*') that the DNS proxy answers locally.
struct LocalLookup {
    std::string name;
    uint32_t address = 0; // network order
};
